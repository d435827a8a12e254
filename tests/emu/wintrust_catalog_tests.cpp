// wintrust's catalog functions: the catalog file CryptCATPersistStore writes
// (checked against a member Windows wrote and with openssl), and
// CryptCATAdminCalcHashFromFileHandle (checked against osslsigncode's
// Authenticode digest for PE images).
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"
#include "tests/support/files.h"
#include "tests/support/paths.h"
#include "tests/support/machine_fixture.h"

namespace {

template <class Fn>
Fn bind_proc(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)));
}

// The hash size protocol, with wintrust loaded by name as the product loads
// it: a query without a buffer (or with a short one) succeeds, gives 20 and
// says ERROR_INSUFFICIENT_BUFFER; a flat file hashes to its SHA-1.
class CatalogAdmin : public tarn_test::MachineTest {};

TEST_F(CatalogAdmin, CalcHashSizeQueryAndFlatFileHash) {
  using CalcHash = BOOL(WINAPI*)(HANDLE, DWORD*, BYTE*, DWORD);
  using Acquire = BOOL(WINAPI*)(HCATADMIN*, const GUID*, DWORD);
  using Release = BOOL(WINAPI*)(HCATADMIN, DWORD);
  HMODULE wintrust = LoadLibraryA("WinTrust");
  ASSERT_NE(wintrust, nullptr);
  auto calc = bind_proc<CalcHash>(wintrust, "CryptCATAdminCalcHashFromFileHandle");
  auto acquire = bind_proc<Acquire>(wintrust, "CryptCATAdminAcquireContext");
  auto release = bind_proc<Release>(wintrust, "CryptCATAdminReleaseContext");
  ASSERT_TRUE(calc && acquire && release);

  tarn_test::TempDir dir;
  std::filesystem::path inf = dir.path() / "a.inf";
  // The content and SHA-1 Wine's own test of this function expects of Windows.
  tarn_test::write_file(inf, std::string("Text in this file is needed to create a know hash"));
  HANDLE f = CreateFileW(tarn_test::wide(inf).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD size = 0;
  SetLastError(0);
  EXPECT_TRUE(calc(f, &size, nullptr, 0));
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  BYTE hash[20] = {};
  size = 10;
  EXPECT_TRUE(calc(f, &size, hash, 0));
  EXPECT_EQ(size, 20u);
  EXPECT_TRUE(calc(f, &size, hash, 0));
  EXPECT_EQ(size, 20u);
  std::string hex;
  for (BYTE b : hash) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  EXPECT_EQ(hex, "3aa11908eca60d2e7ecc7acaf5b82e626adaf019");
  SetLastError(0);
  EXPECT_FALSE(calc(f, &size, hash, 1));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(calc(f, nullptr, hash, 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  CloseHandle(f);

  HCATADMIN admin = nullptr;
  ASSERT_TRUE(acquire(&admin, nullptr, 0));
  EXPECT_TRUE(release(admin, 0));
  FreeLibrary(wintrust);
}

}  // namespace

#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "tests/emu/catalog_test_support.h"
#include "tests/emu/pe_builder.h"
#include "tests/support/machine_fixture.h"

namespace {

using namespace catalog_test;

class CatalogTest : public tarn_test::MachineTest {
 protected:
  tarn_test::TempDir dir;
  fs::path cat = dir.path() / "usb_device.cat";
};

// One flat-file member with a "File" attribute, byte for byte as in a
// catalog that Windows' makecat wrote (member of "test.inf").
TEST_F(CatalogTest, MemberIsEncodedAsWindowsEncodesIt) {
  std::u16string path = cat.u16string();
  HANDLE h = CryptCATOpen(path.data(), CRYPTCAT_OPEN_CREATENEW, 0, 0, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  bytes digest = from_hex("924C9BC40513C26529BB0B1A9652004133F798EA");
  CRYPTCATMEMBER* m = add_member(h, hex_tag(digest), false, digest);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::u16string(m->pwszReferenceTag), u"924C9BC40513C26529BB0B1A9652004133F798EA");
  EXPECT_EQ(m->dwCertVersion, 0x200u);
  ASSERT_NE(m->pIndirectData, nullptr);
  EXPECT_EQ(std::string(m->pIndirectData->Data.pszObjId), SPC_CAB_DATA_OBJID);
  EXPECT_EQ(bytes(m->pIndirectData->Digest.pbData, m->pIndirectData->Digest.pbData + m->pIndirectData->Digest.cbData),
            digest);
  CRYPTCATATTRIBUTE* a = put_attr(h, m, u"File", u"test.inf");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->cbValue, 18u);
  EXPECT_EQ(a->dwAttrTypeAndAction, 0x10010001u);
  ASSERT_TRUE(CryptCATPersistStore(h));
  ASSERT_TRUE(CryptCATClose(h));

  bytes windows = from_hex(
      "30 82 01 54"
      "04 52 39 00 32 00 34 00 43 00 39 00 42 00 43 00 34 00 30 00 35 00 31 00 33 00 43 00"
      "32 00 36 00 35 00 32 00 39 00 42 00 42 00 30 00 42 00 31 00 41 00 39 00 36 00"
      "35 00 32 00 30 00 30 00 34 00 31 00 33 00 33 00 46 00 37 00 39 00 38 00 45 00"
      "41 00 00 00"
      "31 81 FD"
      "30 34 06 0A 2B 06 01 04 01 82 37 0C 02 01 31 26 30 24 1E 08 00 46 00 69 00 6C 00 65"
      "02 04 10 01 00 01 04 12 74 00 65 00 73 00 74 00 2E 00 69 00 6E 00 66 00 00 00"
      "30 61 06 0A 2B 06 01 04 01 82 37 02 01 04 31 53 30 51 30 2C 06 0A 2B 06 01 04 01 82"
      "37 02 01 19 A2 1E 80 1C 00 3C 00 3C 00 3C 00 4F 00 62 00 73 00 6F 00 6C 00 65"
      "00 74 00 65 00 3E 00 3E 00 3E 30 21 30 09 06 05 2B 0E 03 02 1A 05 00 04 14 92"
      "4C 9B C4 05 13 C2 65 29 BB 0B 1A 96 52 00 41 33 F7 98 EA"
      "30 62 06 0A 2B 06 01 04 01 82 37 0C 02 02 31 54 30 52 1E 4C 00 7B 00 44 00 45 00 33"
      "00 35 00 31 00 41 00 34 00 32 00 2D 00 38 00 45 00 35 00 39 00 2D 00 31 00 31"
      "00 44 00 30 00 2D 00 38 00 43 00 34 00 37 00 2D 00 30 00 30 00 43 00 30 00 34"
      "00 46 00 43 00 32 00 39 00 35 00 45 00 45 00 7D 02 02 02 00");
  bytes file = read_bytes(cat);
  Der ctl = trust_list(file);
  std::vector<Der> fields = children(ctl);
  ASSERT_EQ(fields.size(), 5u);  // usage, list id, time, algorithm, subjects: no catalog attributes
  std::vector<Der> subjects = children(fields[4]);
  ASSERT_EQ(subjects.size(), 1u);
  EXPECT_EQ(subjects[0].all(), windows);
}

// A catalog of a package: the fixed parts of the envelope, the catalog
// attributes in call order, one member per file sorted by tag, each with its
// subject type, digest and attributes; openssl parses it.
TEST_F(CatalogTest, PackageCatalogHoldsAttributesAndMembers) {
  fs::path inf = dir.path() / "usb_device.inf", sys = dir.path() / "winusb.sys", dll = dir.path() / "coinst.dll";
  tarn_test::write_file(inf, std::string("[Version]\r\nSignature = \"$Windows NT$\"\r\n"));
  pe_test::bytes image = pe_test::dll(true, pe_test::resources::version);
  tarn_test::write_file(sys, image);
  image.push_back(0x5A);  // another content, of odd size
  tarn_test::write_file(dll, image);
  ASSERT_TRUE(build_catalog(cat, {{inf, false}, {sys, true}, {dll, true}}));

  std::string out;
  ASSERT_EQ(run("openssl asn1parse -inform DER -in " + cat.string(), &out), 0) << out;

  bytes file = read_bytes(cat);
  Der ci;
  ASSERT_TRUE(parse(file.data(), file.data() + file.size(), &ci));
  Der sd = children(children(ci).at(1)).at(0);
  std::vector<Der> sd_fields = children(sd);
  ASSERT_EQ(sd_fields.size(), 4u);  // version, digest algorithms, content, signer infos: no certificates
  EXPECT_EQ(sd_fields[0].all(), (bytes{0x02, 0x01, 0x01}));
  EXPECT_EQ(sd_fields[1].all(), (bytes{0x31, 0x00}));
  EXPECT_EQ(sd_fields[3].all(), (bytes{0x31, 0x00}));
  EXPECT_EQ(children(sd_fields[2]).at(0).all(), from_hex("06 09 2B 06 01 04 01 82 37 0A 01"));

  Der ctl = trust_list(file);
  std::vector<Der> f = children(ctl);
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0].all(), from_hex("30 0C 06 0A 2B 06 01 04 01 82 37 0C 01 01"));
  EXPECT_EQ(f[1].tag, 0x04);
  EXPECT_EQ(f[1].size, 16u);
  EXPECT_EQ(f[2].tag, 0x17);  // UTCTime
  EXPECT_EQ(f[3].all(), from_hex("30 0E 06 0A 2B 06 01 04 01 82 37 0C 01 02 05 00"));

  // Catalog attributes: extensions of CatNameValue, in call order.
  ASSERT_EQ(f[5].tag, 0xA0);
  std::vector<Der> ext = children(children(f[5]).at(0));
  ASSERT_EQ(ext.size(), 2u);
  const std::pair<std::u16string, std::u16string> cat_attrs[] = {
      {u"HWID1", u"usb\\vid_1234&pid_5678"}, {u"OS", u"7_X86,7_X64,8_X86,8_X64,8_ARM,10_X86,10_X64,10_ARM"}};
  for (std::size_t i = 0; i < 2; ++i) {
    std::vector<Der> e = children(ext[i]);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].all(), from_hex("06 0A 2B 06 01 04 01 82 37 0C 02 01"));
    Der nv;
    ASSERT_TRUE(parse(e[1].contents, e[1].end(), &nv));
    std::vector<Der> parts = children(nv);
    ASSERT_EQ(parts.size(), 3u);
    bytes name_be;
    for (char16_t c : cat_attrs[i].first) name_be.insert(name_be.end(), {std::uint8_t(c >> 8), std::uint8_t(c)});
    EXPECT_EQ(parts[0].value(), name_be);
    EXPECT_EQ(parts[1].all(), from_hex("02 04 10 01 00 01"));
    EXPECT_EQ(parts[2].value(), utf16le(cat_attrs[i].second, true));
  }

  // Members: sorted by tag; the tag is the hex of the file's hash.
  std::vector<Der> subjects = children(f[4]);
  ASSERT_EQ(subjects.size(), 3u);
  struct Expected {
    fs::path path;
    const GUID* subject;
  };
  std::vector<Expected> expected = {{inf, &flat_subject}, {sys, &pe_subject}, {dll, &pe_subject}};
  std::vector<bytes> tags;
  for (const Der& s : subjects) tags.push_back(children(s).at(0).value());
  EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.path.filename().string());
    bytes hash = calc_hash(e.path);
    const Der* member = nullptr;
    for (const Der& s : subjects)
      if (children(s).at(0).value() == utf16le(hex_tag(hash), true)) member = &s;
    ASSERT_NE(member, nullptr);
    std::vector<Der> attrs = children(children(*member).at(1));
    ASSERT_EQ(attrs.size(), 4u);  // File, OSAttr, indirect data, member info
    std::vector<std::u16string> names;
    bool have_digest = false, have_info = false;
    for (const Der& a : attrs) {
      std::vector<Der> av = children(a);
      bytes type = av.at(0).all();
      std::vector<Der> values = children(av.at(1));
      ASSERT_EQ(values.size(), 1u);
      std::vector<Der> inner = children(values[0]);
      if (type == from_hex("06 0A 2B 06 01 04 01 82 37 0C 02 01")) {
        std::u16string name;
        for (std::size_t i = 0; i + 1 < inner.at(0).size; i += 2)
          name += char16_t(inner[0].contents[i] << 8 | inner[0].contents[i + 1]);
        names.push_back(name);
        bytes value = inner.at(2).value();
        EXPECT_EQ(value, utf16le(name == u"File" ? e.path.filename().u16string() : u"2:5.1,2:5.2,2:6.0,2:6.1", true));
      } else if (type == from_hex("06 0A 2B 06 01 04 01 82 37 02 01 04")) {
        bytes data_type = children(inner.at(0)).at(0).all();
        EXPECT_EQ(data_type, e.subject == &pe_subject ? from_hex("06 0A 2B 06 01 04 01 82 37 02 01 0F")
                                                      : from_hex("06 0A 2B 06 01 04 01 82 37 02 01 19"));
        std::vector<Der> digest_info = children(inner.at(1));
        EXPECT_EQ(digest_info.at(0).all(), from_hex("30 09 06 05 2B 0E 03 02 1A 05 00"));
        EXPECT_EQ(digest_info.at(1).value(), hash);
        have_digest = true;
      } else if (type == from_hex("06 0A 2B 06 01 04 01 82 37 0C 02 02")) {
        const char* guid = e.subject == &pe_subject ? "{C689AAB8-8E78-11D0-8C47-00C04FC295EE}"
                                                    : "{DE351A42-8E59-11D0-8C47-00C04FC295EE}";
        bytes be;
        for (const char* c = guid; *c; ++c) be.insert(be.end(), {0, std::uint8_t(*c)});
        EXPECT_EQ(inner.at(0).value(), be);
        EXPECT_EQ(inner.at(1).all(), (bytes{0x02, 0x02, 0x02, 0x00}));
        have_info = true;
      } else {
        ADD_FAILURE() << "unexpected member attribute";
      }
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"File", u"OSAttr"}));
    EXPECT_TRUE(have_digest && have_info);
  }
}

// Signs `pe` into `signed_pe` with osslsigncode and the signer in `dir`
// (cert.pem, key.pem), and gives the Authenticode SHA-1 digest, in upper-case
// hex, that its verification reports.
void osslsigncode_digest(const fs::path& dir, const fs::path& pe, const fs::path& signed_pe, std::string* digest) {
  const std::string cert = (dir / "cert.pem").string();
  std::string out;
  ASSERT_EQ(run("osslsigncode sign -certs " + cert + " -key " + (dir / "key.pem").string() + " -h sha1 -in " +
                    pe.string() + " -out " + signed_pe.string(),
                &out),
            0)
      << out;
  ASSERT_EQ(run("osslsigncode verify -in " + signed_pe.string() + " -CAfile " + cert, &out), 0) << out;
  std::size_t at = out.find("Current message digest");
  ASSERT_NE(at, std::string::npos) << out;
  at = out.find(": ", at) + 2;
  *digest = out.substr(at, 40);
}

// The INF is hashed whole; PE images get the Authenticode digest that
// osslsigncode computes, equal before and after signing (the unsigned image
// hashed as padded to 8 bytes).
TEST_F(CatalogTest, CalcHashGivesFileAndAuthenticodeDigests) {
  fs::path inf = dir.path() / "a.inf";
  tarn_test::write_file(inf, std::string("; nothing but a comment\r\n"));
  std::string out;
  ASSERT_EQ(run("openssl dgst -sha1 -r " + inf.string(), &out), 0);
  std::string sha1 = out.substr(0, 40);
  for (char& c : sha1) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(hex_tag(calc_hash(inf)), tarn_test::wide(sha1));

  ASSERT_TRUE(make_openssl_signer(dir.path()));
  struct Case {
    const char* name;
    bool pe32plus;
    std::size_t extra;  // overlay bytes after the image
  };
  for (const Case& c : {Case{"pe32.dll", false, 0}, Case{"pe32plus_odd.sys", true, 3}}) {
    SCOPED_TRACE(c.name);
    fs::path pe = dir.path() / c.name, signed_pe = dir.path() / (std::string("signed_") + c.name);
    pe_test::bytes image = pe_test::dll(c.pe32plus, pe_test::resources::version);
    image.resize(image.size() + c.extra, 0x77);
    tarn_test::write_file(pe, image);
    std::string reference;
    ASSERT_NO_FATAL_FAILURE(osslsigncode_digest(dir.path(), pe, signed_pe, &reference));
    EXPECT_EQ(hex_tag(calc_hash(pe)), tarn_test::wide(reference));
    EXPECT_EQ(hex_tag(calc_hash(signed_pe)), tarn_test::wide(reference));
  }

  // The payload's generated stand-ins, when the build made them (beside this
  // test program's build folder).
  fs::path standins = fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() / "payload" / "standins";
  for (const char* rel : {"amd64/winusbcoinstaller2.dll", "x86/libusb0.sys", "amd64/libusbK.sys"}) {
    fs::path pe = standins / rel;
    if (!fs::exists(pe)) continue;
    SCOPED_TRACE(rel);
    fs::path signed_pe = dir.path() / "signed_standin";
    std::string reference;
    ASSERT_NO_FATAL_FAILURE(osslsigncode_digest(dir.path(), pe, signed_pe, &reference));
    EXPECT_EQ(hex_tag(calc_hash(pe)), tarn_test::wide(reference));
    fs::remove(signed_pe);
  }
}

// Refusals: a catalog in a missing folder, attributes of a member of another
// catalog, a bad handle, attribute flags without the data encoding.
TEST_F(CatalogTest, RefusesBadArguments) {
  std::u16string missing = (dir.path() / "nowhere" / "x.cat").u16string();
  SetLastError(0);
  EXPECT_EQ(CryptCATOpen(missing.data(), CRYPTCAT_OPEN_CREATENEW, 0, 0, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));

  std::u16string p1 = cat.u16string(), p2 = (dir.path() / "other.cat").u16string();
  HANDLE a = CryptCATOpen(p1.data(), CRYPTCAT_OPEN_CREATENEW, 0, 0, 0);
  HANDLE b = CryptCATOpen(p2.data(), CRYPTCAT_OPEN_CREATENEW, 0, 0, 0);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  bytes digest(20, 0x11);
  CRYPTCATMEMBER* m = add_member(a, hex_tag(digest), true, digest);
  ASSERT_NE(m, nullptr);
  SetLastError(0);
  EXPECT_EQ(put_attr(b, m, u"File", u"x.sys"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  std::u16string name = u"File", value = u"x.sys";
  EXPECT_EQ(CryptCATPutAttrInfo(a, m, name.data(), CRYPTCAT_ATTR_AUTHENTICATED | CRYPTCAT_ATTR_NAMEASCII,
                                DWORD(value.size() * 2 + 2), reinterpret_cast<BYTE*>(value.data())),
            nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(CryptCATClose(a));
  EXPECT_TRUE(CryptCATClose(b));
  EXPECT_FALSE(CryptCATClose(a));
  EXPECT_FALSE(CryptCATPersistStore(a));
  // Closed without persisting: an empty file, as the create left it.
  EXPECT_EQ(fs::file_size(cat), 0u);
}

// wintrust is loaded by name and serves the product's functions.
TEST_F(CatalogTest, ModuleExportsTheCatalogFunctions) {
  HMODULE w = LoadLibraryA("WinTrust");
  ASSERT_NE(w, nullptr);
  for (const char* fn : {"CryptCATOpen", "CryptCATClose", "CryptCATPutCatAttrInfo", "CryptCATPutMemberInfo",
                         "CryptCATPutAttrInfo", "CryptCATPersistStore", "CryptCATAdminCalcHashFromFileHandle",
                         "CryptCATAdminAcquireContext", "CryptCATAdminReleaseContext"})
    EXPECT_NE(GetProcAddress(w, fn), nullptr) << fn;
  FreeLibrary(w);
}

}  // namespace

#endif
