// newdev, setupapi and cfgmgr32 as the emulated Plug and Play manager serves them: newdev's driver update, setupapi's
// staging and configuration flags, cfgmgr32's device nodes, the driver
// signature policy and the setup log. Packages are prepared by the library
// as the tool prepares them. Host-only: Wine's device installation calls are
// stubs that succeed, which proves nothing.
#if !defined(_WIN32)

// OpenSSL (through the signer) before the Windows headers.
#include "tests/emu/test_signer.h"

#include <openssl/pkcs7.h>

#include "platform/win32.h"

#include <newdev.h>
#include <regstr.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "libtarn/libtarn.h"
#include "platform/emu/core/pnp/device_tree.h"
#include "platform/emu/core/machine/machine.h"
#include "platform/emu/core/files/paths.h"
#include "tests/support/files.h"
#include "tests/support/machine_fixture.h"

namespace fs = std::filesystem;

namespace {

// The instance ID names one device node and is what list_default_device() compares with; the
// hardware ID below is its part before the last backslash, which
// UpdateDriverForPlugAndPlayDevicesW matches devices by.
const char default_device[] = "USB\\VID_045E&PID_0289\\6&2A3B4C5D&0&1";
const char16_t default_hardware_id[] = u"USB\\VID_045E&PID_0289";

using tarn_test::read_file;

// Widens byte by byte, one UTF-16 unit for each char, so the result is right for ASCII text alone;
// a path or ID with UTF-8 sequences would need a real conversion.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Fixture for tests that change a driver on the emulated machine. A test usually makes a package
// with prepare(), installs it with update() or stages it with SetupCopyOEMInfW, then checks the
// outcome by independent routes: the library's device list, the files below machine_root() and the
// text of the setup log.
class PnpTest : public tarn_test::MachineTest {
 protected:
  void SetUp() override {
    tarn_test::MachineTest::SetUp();
    // Library messages are off while a test runs; TearDown puts the level back to warnings, so
    // later tests in the same process get them again.
    tarn_set_log_level(LOG_NONE);
  }
  void TearDown() override {
    // Null unless the test called unsigned_package_to_sign(). The module goes before the base
    // class tears the machine down.
    if (mssign32_) FreeLibrary(mssign32_);
    tarn_set_log_level(LOG_WARNING);
    tarn_test::MachineTest::TearDown();
  }

  // The folder of a package prepared unsigned, with SignerSignEx bound for
  // the test to sign it; the module is released when the test ends.
  fs::path unsigned_package_to_sign() {
    // The handle sits in one field that TearDown frees once, so call this once per test. The
    // function pointer bound below is usable only while the module stays loaded.
    mssign32_ = LoadLibraryA("MSSign32");
    EXPECT_NE(mssign32_, nullptr);
    catalog_test::signer_sign_ex = catalog_test::bind<SignerSignEx_fn>(mssign32_, "SignerSignEx");
    tarn_prepare_options unsigned_package{};
    // The package still gets its catalog, usb_device.cat, just without a signature; the tests sign
    // that file themselves.
    unsigned_package.skip_signing = 1;
    return fs::path(prepare(unsigned_package)).parent_path();
  }

  // A package for the default device (or `pid`) in a folder of the test;
  // returns the INF's path.
  std::string prepare(tarn_prepare_options options = {}, uint16_t pid = 0x0289) {
    // Builds the device description by hand, so no device with this ID has to be present;
    // StagingPublishesTheLowestFreeName... uses that for PID 0x0290.
    tarn_device device{};
    device.vid = 0x045E;
    device.pid = pid;
    // A local array, as the desc field takes a pointer to writable text; it has to outlive the
    // tarn_prepare_driver call below.
    char desc[] = "XBOX Controller S";
    device.desc = desc;
    // The counter gives pkg1, pkg2 and so on, so packages prepared in one test do not overwrite
    // one another.
    fs::path dir = dir_.path() / ("pkg" + std::to_string(++packages_));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns a string.
    EXPECT_EQ(tarn_prepare_driver(&device, dir.c_str(), "usb_device.inf", &options), 0);
    return (dir / "usb_device.inf").string();
  }

  // The default device as the device list shows it (all devices).
  struct listed {
    // An empty driver string means that no driver is bound to the device, which is how the tests
    // state that nothing was installed.
    std::string driver, desc;
    uint64_t version = 0;
    bool found = false;
  };
  // Asks the library for a fresh list on each call and copies what it needs out of it. If the
  // device is not listed, found stays false and the other fields keep their empty defaults.
  listed list_default_device() {
    tarn_device* list = nullptr;
    tarn_list_options options{};
    options.all_devices = 1;
    listed out;
    EXPECT_EQ(tarn_create_list(&list, &options), 0);
    for (tarn_device* d = list; d; d = d->next)
      if (d->device_id && std::string(d->device_id) == default_device) {
        out.found = true;
        // A null driver or description becomes an empty string, since building a std::string from
        // null is undefined.
        out.driver = d->driver ? d->driver : "";
        out.desc = d->desc ? d->desc : "";
        out.version = d->driver_version;
      }
    // The strings in out are copies, so they outlive the list that is destroyed here.
    tarn_destroy_list(list);
    return out;
  }

  // Passes no restart flag. For a device that needs a restart this therefore returns FALSE with
  // ERROR_SUCCESS_REBOOT_REQUIRED although the driver was installed; a test that cares about the
  // flag makes the call itself.
  BOOL update(const std::string& inf, const char16_t* id = default_hardware_id) {
    std::u16string path = wide(inf);
    return UpdateDriverForPlugAndPlayDevicesW(nullptr, id, path.c_str(), INSTALLFLAG_FORCE, nullptr);
  }

  std::string setup_log() { return read_file(machine_root() / "drive_c/Windows/INF/setupapi.dev.log"); }
  // Looks for the published name in the INF folder, not for the package's folder in the driver
  // store. The name goes to the host's file system as given, so its case can matter.
  bool staged(const char* oem) { return fs::exists(machine_root() / "drive_c/Windows/INF" / oem); }

  tarn_test::TempDir dir_;
  int packages_ = 0;
  HMODULE mssign32_ = nullptr;
};

TEST_F(PnpTest, DefaultMachineHasASetupLogWithItsHeader) {
  std::string log = setup_log();
  // rfind with position 0 can match nowhere but at the start, so this is a prefix test: the header
  // has to be the first thing in the log.
  EXPECT_EQ(log.rfind("[Device Install Log]\r\n     OS Version = 10.0.19045\r\n", 0), 0u) << log;
  EXPECT_NE(log.find("[BeginLog]\r\n"), std::string::npos);
  EXPECT_NE(log.find("[Boot Session: "), std::string::npos);
}

TEST_F(PnpTest, UpdateInstallsTheDriverOnThePresentDevice) {
  std::string inf = prepare();
  // Shows that the device starts without a driver, so that the WinUSB seen further down can only
  // come from the update.
  EXPECT_EQ(list_default_device().driver, "");

  ASSERT_TRUE(update(inf)) << GetLastError() << setup_log();
  EXPECT_EQ(GetLastError(), 0u);

  listed d = list_default_device();
  ASSERT_TRUE(d.found);
  EXPECT_EQ(d.driver, "WinUSB");
  // The version packs four 16-bit parts, the highest first: 6.1.7600.16385 becomes 6 << 48, 1 <<
  // 32, 7600 << 16 and 16385.
  EXPECT_EQ(d.version, (6ull << 48) | (1ull << 32) | (7600ull << 16) | 16385ull);
  EXPECT_EQ(d.desc, "XBOX Controller S");

  // The store holds the package with its catalog, published as oem0.inf.
  EXPECT_TRUE(staged("oem0.inf"));
  // The catalog, the INF and the co-installer must lie together in one store folder, so the three
  // checks are made on the same directory entry.
  bool with_catalog = false;
  for (const auto& e : fs::directory_iterator(machine_root() / "drive_c/Windows/System32/DriverStore/FileRepository"))
    with_catalog = fs::exists(e.path() / "usb_device.cat") && fs::exists(e.path() / "usb_device.inf") &&
                   fs::exists(e.path() / "amd64/WinUSBCoInstaller2.dll");
  EXPECT_TRUE(with_catalog);

  // Another process of the machine sees the new driver: the state is read
  // afresh, not kept by the process that changed it.
  emu::reload_machine();
  EXPECT_EQ(list_default_device().driver, "WinUSB");

  std::string log = setup_log();
  EXPECT_NE(log.find(">>>  [Device Install (UpdateDriverForPlugAndPlayDevices) - USB\\VID_045E&PID_0289]\r\n"
                     ">>>  Section start "),
            std::string::npos)
      << log;
  // The log gives the source path as the caller passed it, here a host path, and the published
  // path in its Windows form.
  EXPECT_NE(log.find("     ndv: INF path: " + inf + "\r\n"), std::string::npos);
  EXPECT_NE(log.find("     inf: Published Inf Path: C:\\Windows\\INF\\oem0.inf\r\n"), std::string::npos);
  EXPECT_NE(log.find("<<<  [Exit status: SUCCESS]\r\n"), std::string::npos);
}

TEST_F(PnpTest, UpdateRefusesWithTheDocumentedErrorsAndLeavesTheDeviceAlone) {
  std::string inf = prepare();
  // Every row must fail with its own error and publish nothing. The patch is laid over the
  // machine's configuration just before the call.
  struct {
    const char* name;
    nlohmann::json patch;
    std::string inf;
    const char16_t* id;
    DWORD error;
  } cases[] = {
      {"not elevated", {{"user", {{"elevated", false}}}}, inf, default_hardware_id, ERROR_ACCESS_DENIED},
      {"32-bit process", {{"machine", {{"process", "x86"}}}}, inf, default_hardware_id, ERROR_IN_WOW64},
      {"no INF", nlohmann::json::object(), inf + ".missing", default_hardware_id, ERROR_FILE_NOT_FOUND},
      {"no device", nlohmann::json::object(), inf, u"USB\\VID_045E&PID_0999", ERROR_NO_SUCH_DEVINST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configure(c.patch);
    // Cleared first, so the error compared below was set by this call and is not left over from
    // the row before.
    SetLastError(0);
    EXPECT_FALSE(update(c.inf, c.id));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_FALSE(staged("oem0.inf"));
    // Puts back the two settings that rows change; otherwise the unelevated user of the first row
    // would still be in force when the 32-bit row runs.
    configure({{"user", {{"elevated", true}}}, {"machine", {{"process", "amd64"}}}});
  }
  EXPECT_EQ(list_default_device().driver, "");

  // A removed device with the hardware ID is no device to install on.
  emu::plug_device(default_device, false);
  EXPECT_FALSE(update(inf));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_SUCH_DEVINST);
}

// What Windows 10 refuses, in both calls, with test signing off and on.
TEST_F(PnpTest, SignaturePolicyRefusesUnverifiablePackages) {
  // One signed package (making a key is slow), copied for each alteration.
  const std::string signed_inf = prepare();
  int copies = 0;
  // Gives each alteration a folder of its own (copy1, copy2, ...), so the signed original stays
  // intact for the next one.
  auto copy = [&] {
    fs::path to = dir_.path() / ("copy" + std::to_string(++copies));
    fs::copy(fs::path(signed_inf).parent_path(), to, fs::copy_options::recursive);
    return (to / "usb_device.inf").string();
  };
  auto without_catalog = [&] {
    // Here no catalog is made at all, while catalog_removed deletes the one a signed package had.
    // Both are expected to end in the same error.
    tarn_prepare_options o{};
    o.skip_cat = 1;
    return prepare(o);
  };
  auto catalog_removed = [&] {
    std::string inf = copy();
    fs::remove(fs::path(inf).replace_extension(".cat"));
    return inf;
  };
  auto unsigned_catalog = [&] {
    tarn_prepare_options o{};
    o.skip_signing = 1;
    return prepare(o);
  };
  auto inf_altered = [&] {
    std::string inf = copy();
    // The explicit length of 6 keeps the zero bytes; without it the string would stop at the first
    // of them. Appending to the INF changes its hash, while the catalog still lists the old one.
    std::ofstream(inf, std::ios::app | std::ios::binary) << std::string("\x3B\x00\x0D\x00\x0A\x00", 6);
    return inf;
  };
  auto payload_altered = [&] {
    std::string inf = copy();
    // One more byte changes the hash of a payload file and leaves the INF and the catalog as they
    // were signed.
    std::ofstream(fs::path(inf).parent_path() / "amd64/winusbcoinstaller2.dll", std::ios::app | std::ios::binary)
        << "x";
    return inf;
  };
  auto untrusted = [&] {
    std::string inf = copy();
    // The signer's certificate leaves the machine's Root store.
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root");
    // Enumeration starts from null each time because CertDeleteCertificateFromStore frees the
    // context it is given, even when it fails, so that context cannot be passed on as the previous
    // one. The loop ends when the store is empty.
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(root, nullptr)) != nullptr) CertDeleteCertificateFromStore(cert);
    CertCloseStore(root, 0);
    return inf;
  };
  // The table holds functions rather than finished packages. The untrusted row empties the Root
  // store when it runs, and building the packages up front would take the trust away from the rows
  // before it.
  struct refusal {
    const char* name;
    DWORD error;
    std::function<std::string()> make;
  } cases[] = {
      {"no catalog", ERROR_NO_CATALOG_FOR_OEM_INF, without_catalog},
      {"catalog missing", ERROR_NO_CATALOG_FOR_OEM_INF, catalog_removed},
      {"unsigned", ERROR_DRIVER_STORE_ADD_FAILED, unsigned_catalog},
      {"INF altered", ERROR_FILE_HASH_NOT_IN_CATALOG, inf_altered},
      {"payload altered", ERROR_FILE_HASH_NOT_IN_CATALOG, payload_altered},
      {"untrusted (last: it empties the Root store)", static_cast<DWORD>(CERT_E_UNTRUSTEDROOT), untrusted},
  };
  for (const refusal& c : cases) {
    std::string inf = c.make();
    // The same package goes through both settings, and the expected error does not depend on
    // test_signing.
    for (bool test_signing : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (test_signing ? ", test signing" : ""));
      configure({{"test_signing", test_signing}});
      SetLastError(0);
      EXPECT_FALSE(update(inf));
      EXPECT_EQ(GetLastError(), c.error);
      std::u16string path = wide(inf);
      // The second way in: staging alone has to refuse with the same error as the driver update
      // above.
      WCHAR name[512] = {};
      SetLastError(0);
      EXPECT_FALSE(SetupCopyOEMInfW(path.c_str(), nullptr, SPOST_PATH, 0, name, 512, nullptr, nullptr));
      EXPECT_EQ(GetLastError(), c.error);
      char status[64];
      // The code is logged as eight lower-case hex digits, so CERT_E_UNTRUSTEDROOT appears as
      // FAILURE(0x800b0109). The cast gives %lx the unsigned long it expects, whatever type DWORD
      // is on the host.
      std::snprintf(status, sizeof status, "<<<  [Exit status: FAILURE(0x%08lx)]\r\n",
                    static_cast<unsigned long>(c.error));
      EXPECT_NE(setup_log().find(status), std::string::npos);
    }
  }
  // After all the refusals in both calls, neither the device nor the INF folder shows a trace of
  // an install.
  EXPECT_EQ(list_default_device().driver, "");
  EXPECT_FALSE(staged("oem0.inf"));
}

// Before Windows 10 a package that cannot be verified raises the prompt,
// which the configuration answers.
TEST_F(PnpTest, OlderWindowsAsksAboutAnUnverifiablePackage) {
  tarn_prepare_options o{};
  o.skip_signing = 1;
  // Version 6.1 build 7601 selects the older policy, under which the outcome for this unsigned
  // catalog depends on prompt_answer. SignaturePolicyRefusesUnverifiablePackages shows the same
  // kind of package refused outright.
  configure({{"windows", {{"major", 6}, {"minor", 1}, {"build", 7601}}},
             {"driver_signing", {{"prompt_answer", "dont_install"}}}});
  std::string inf = prepare(o);
  EXPECT_FALSE(update(inf));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_AUTHENTICODE_CATALOG);
  EXPECT_EQ(list_default_device().driver, "");

  // Only the answer changes; the Windows version set above stays in force, and the same INF is now
  // accepted.
  configure({{"driver_signing", {{"prompt_answer", "install"}}}});
  EXPECT_TRUE(update(inf));
  EXPECT_EQ(list_default_device().driver, "WinUSB");
  // Admitted unverified, it ranks as an unsigned driver from now on.
  nlohmann::json store = nlohmann::json::parse(read_file(machine_root() / "state/live/driver_store.json"))["state"];
  ASSERT_EQ(store.size(), 1u);
  // The default of true makes a missing field fail the test, so the store has to record signed as
  // false explicitly.
  EXPECT_EQ(store[0].value("signed", true), false);
  // One line for each prompt shown, with the answer it got, so the declined attempt stays in the
  // log beside the accepted one.
  EXPECT_EQ(read_file(machine_root() / "state/security_prompts/shown.log"),
            "Windows Security: Windows can't verify the publisher of this driver software (usb_device.inf): "
            "dont_install\n"
            "Windows Security: Windows can't verify the publisher of this driver software (usb_device.inf): install\n");
}

// A signed PKCS #7 whose content is 16 bytes of plain data, not a trust list.
catalog_test::bytes plain_data_catalog() {
  // The key and its certificate exist just for this blob; the certificate is put in no store. The
  // unique_ptrs free the OpenSSL objects on the way out.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // X.509 versions count from zero, so 2 means version 3.
  X509_set_version(cert.get(), 2);
  // Valid from an hour ago until a day from now, in seconds relative to the host's clock.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key.get());
  X509_sign(cert.get(), key.get(), EVP_sha256());
  std::unique_ptr<BIO, decltype(&BIO_free)> data(BIO_new_mem_buf("0123456789abcdef", 16), BIO_free);
  // PKCS7_BINARY keeps the 16 bytes as they are, without the text conversion OpenSSL does
  // otherwise. As PKCS7_DETACHED is not given, the content is embedded in the result.
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(PKCS7_sign(cert.get(), key.get(), nullptr, data.get(), PKCS7_BINARY),
                                                   PKCS7_free);
  unsigned char* der = nullptr;
  // With der null, i2d_PKCS7 allocates the buffer itself, hence the OPENSSL_free below. If signing
  // failed, n is 0 and der stays null; a negative length is raised to 0, so failure gives an empty
  // vector.
  int n = p7 ? i2d_PKCS7(p7.get(), &der) : 0;
  catalog_test::bytes out(der, der + std::max(n, 0));
  OPENSSL_free(der);
  return out;
}

// Adds the signer's certificate to a machine store by name. The fatal assertion leaves this helper
// alone, not the test that called it.
void put_in_store(const char* store_name, const catalog_test::Signer& signer) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, store_name);
  ASSERT_NE(store, nullptr);
  // Replacing an existing entry lets the same certificate be added again without an error.
  EXPECT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, signer.der.data(),
                                               static_cast<DWORD>(signer.der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                               nullptr));
  CertCloseStore(store, 0);
}

void empty_store(const char* store_name) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, store_name);
  // Starts again from null after each deletion, since deleting a certificate frees its context.
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, nullptr)) != nullptr) CertDeleteCertificateFromStore(cert);
  CertCloseStore(store, 0);
}

// Who signed the catalog, and whether the package is still what was signed:
// each case signs an unsigned package afresh and puts the signer in the
// stores it names.
TEST_F(PnpTest, SignaturePolicyJudgesTheSignerAndAsksAboutAnUntrustedPublisher) {
  using catalog_test::SignerOptions;
  // The base package stays unsigned: each row copies it and signs the copy's catalog.
  const fs::path base = unsigned_package_to_sign();

  // Bits of the stores field: root | publisher is 3 and stands for both stores, and each bit is
  // tested separately in the loop.
  enum { root = 1, publisher = 2 };
  auto append_to_inf = [](const fs::path& dir) {
    std::ofstream(dir / "usb_device.inf", std::ios::app | std::ios::binary)
        << std::string("\x3B\x00\x0D\x00\x0A\x00", 6);
  };
  auto append_to_coinstaller = [](const fs::path& dir) {
    std::ofstream(dir / "amd64/winusbcoinstaller2.dll", std::ios::app | std::ios::binary) << "x";
  };
  // Overwrites the whole signed catalog, so the signature made by the test is gone and the package
  // carries a signed blob that is no trust list.
  auto plain_data = [](const fs::path& dir) { tarn_test::write_file(dir / "usb_device.cat", plain_data_catalog()); };
  const std::string asked = "Windows Security: Would you like to install this device software? (usb_device.inf): ";
  // One row is one package, signer and machine setting. An error of 0 means the update has to
  // succeed, and an empty prompt means that nothing may be added to the prompt log.
  struct signature_case {
    const char* name;
    SignerOptions signer;
    int stores;
    const char* answer;  // of the publisher prompt
    // Runs on the finished, signed copy; null leaves it as it was signed.
    std::function<void(const fs::path&)> after_signing;
    DWORD error;
    std::string prompt;  // what the prompt log gains
    // An ordinary user unless the row says otherwise. The S-1-5-18 row has the same stores and the
    // same "install" answer as the row that installs, so its refusal comes from the user alone.
    const char* user = "S-1-5-21-1004336348-1177238915-682003330-1001";
    // With 2, the default certificate, which other rows show to be valid today, has run out by the
    // machine's clock, so validity must be judged by that clock and not by the host's.
    int machine_days = 0;  // the machine's date ahead of the host's
  } cases[] = {
      {"in Root and TrustedPublisher", {}, root | publisher, "dont_install", nullptr, 0, ""},
      {"in Root only, installed", {}, root, "install", nullptr, 0, asked + "install\n"},
      {"in Root only, declined", {}, root, "dont_install", nullptr, ERROR_NO_AUTHENTICODE_CATALOG,
       asked + "dont_install\n"},
      {"in Root only, run as SYSTEM: no prompt reaches session 0", {}, root, "install", nullptr,
       ERROR_NO_AUTHENTICODE_CATALOG,
       "Windows Security: Would you like to install this device software? (usb_device.inf): not shown in session 0\n",
       "S-1-5-18"},
      {"in TrustedPublisher only", {}, publisher, "install", nullptr, static_cast<DWORD>(CERT_E_UNTRUSTEDROOT), ""},
      {"INF altered", {}, root | publisher, "install", append_to_inf, ERROR_FILE_HASH_NOT_IN_CATALOG, ""},
      {"co-installer altered", {}, root | publisher, "install", append_to_coinstaller,
       ERROR_FILE_HASH_NOT_IN_CATALOG, ""},
      {"plain data signed", {}, root | publisher, "install", plain_data, ERROR_DRIVER_STORE_ADD_FAILED, ""},
      {"for server authentication only", {"serverAuth", -3600, 86400}, root | publisher, "install", nullptr,
       static_cast<DWORD>(CERT_E_WRONG_USAGE), ""},
      {"expired yesterday", {"codeSigning", -2 * 86400, -86400}, root | publisher, "install", nullptr,
       static_cast<DWORD>(CERT_E_EXPIRED), ""},
      {"valid from tomorrow", {"codeSigning", 86400, 2 * 86400}, root | publisher, "install", nullptr,
       static_cast<DWORD>(CERT_E_EXPIRED), ""},
      {"valid now on the host, expired on a machine two days ahead", {}, root | publisher, "install", nullptr,
       static_cast<DWORD>(CERT_E_EXPIRED), "", "S-1-5-21-1004336348-1177238915-682003330-1001", 2},
  };
  const fs::path prompts = machine_root() / "state/security_prompts/shown.log";
  catalog_test::Signer signer;
  // Points at the options the current signer was made with; they live in the cases array, which
  // outlasts the loop.
  const SignerOptions* made = nullptr;
  int n = 0;
  for (const signature_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Making a key is slow, so a signer is kept while usage and not_before stay the same: the
    // twelve rows need five, since the default options return in the last row. A new row must
    // differ in one of these two fields to get its own certificate; not_after is not compared.
    if (!made || made->usage != c.signer.usage || made->not_before != c.signer.not_before) {
      // The container name is fixed, so the previous key is deleted before a new one is made under
      // that name.
      emu::crypto::delete_container(catalog_test::container_name, false);
      ASSERT_TRUE(catalog_test::make_signer({}, false, &signer, c.signer));
      made = &c.signer;
    }
    fs::path dir = dir_.path() / ("signed" + std::to_string(++n));
    fs::copy(base, dir, fs::copy_options::recursive);
    SIGNER_PROVIDER_INFO provider = catalog_test::test_container();
    ASSERT_EQ(catalog_test::sign(dir / "usb_device.cat", &signer.context, CALG_SHA_256, &provider, nullptr), S_OK);
    // Must follow the signing: plain_data replaces the catalog, and signing afterwards would act
    // on the replacement.
    if (c.after_signing) c.after_signing(dir);
    // Emptied for every row, so trust given to an earlier signer, or already present on the
    // machine, cannot decide this one.
    empty_store("Root");
    empty_store("TrustedPublisher");
    if (c.stores & root) put_in_store("Root", signer);
    if (c.stores & publisher) put_in_store("TrustedPublisher", signer);
    // All three settings are written for every row, so the SYSTEM user or the shifted date of one
    // row does not carry over into the next.
    configure({{"driver_signing", {{"publisher_prompt_answer", c.answer}}}, {"user", {{"sid", c.user}}},
               {"clock", {{"date_offset_days", c.machine_days}}}});
    // The prompt log does not exist until something is written to it. Its length is taken now, so
    // that what this row adds can be cut off the end below.
    const std::string prompts_before = fs::exists(prompts) ? read_file(prompts) : "";

    // A nonzero marker, because success is expected to set the last error to 0; starting from 0
    // could not show that the call did so.
    SetLastError(0xDEAD);
    EXPECT_EQ(update((dir / "usb_device.inf").string()), c.error == 0) << setup_log();
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ((fs::exists(prompts) ? read_file(prompts) : "").substr(prompts_before.size()), c.prompt);
  }
}

// A package file named with ".." would be copied outside the store's folder;
// older Windows, whose prompt installs even an unverified package, shows it.
TEST_F(PnpTest, StagingRefusesAPackageFileOutsideThePackage) {
  configure({{"windows", {{"major", 6}, {"minor", 1}, {"build", 7601}}},
             {"driver_signing", {{"prompt_answer", "install"}}}});
  const fs::path store = machine_root() / "drive_c/Windows/System32/DriverStore";
  // From a/b/pkg, "..\.." leads to a, and so does "sub\..\..\.." by way of sub; "/tmp" is an
  // absolute path. All three must be refused as an invalid parameter.
  for (const char* subdir : {"..\\..", "sub\\..\\..\\..", "/tmp"}) {
    SCOPED_TRACE(subdir);
    fs::path pkg = dir_.path() / "a" / "b" / "pkg";
    // sub has to exist, as the host can resolve a path through ".." only when the folder before it
    // is there.
    fs::create_directories(pkg / "sub");
    tarn_test::write_file(pkg / "x.inf", std::string("[Version]\r\nSignature=\"$Windows NT$\"\r\nCatalogFile=x.cat\r\n"
                                                     "[SourceDisksNames]\r\n1=disk\r\n[SourceDisksFiles]\r\n"
                                                     "evil.dll=1,") +
                                             subdir + "\r\n");
    // The catalog cannot be verified, but the prompt is answered "install", so the signature
    // policy would let the package in and the refusal has to come from the path check.
    tarn_test::write_file(pkg / "x.cat", std::string("not a catalog"));
    // The file that the first two paths lead to does exist, so a missing source cannot be the
    // reason for the failure.
    tarn_test::write_file(dir_.path() / "a" / "evil.dll", std::string("MZ"));
    std::u16string path = wide((pkg / "x.inf").string());
    WCHAR name[512];
    SetLastError(0);
    EXPECT_FALSE(SetupCopyOEMInfW(path.c_str(), nullptr, SPOST_PATH, 0, name, 512, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    // From a package folder in DriverStore/FileRepository, "..\.." leads up to DriverStore, which
    // is where a copy that followed the path would land.
    EXPECT_FALSE(fs::exists(store / "evil.dll"));
    EXPECT_FALSE(staged("oem0.inf"));
  }
  EXPECT_NE(setup_log().find("!!!  sto: Driver package file '..\\..\\evil.dll' lies outside the package.\r\n"),
            std::string::npos);
}

// Two packages with the same INF and different catalogs are two packages of
// the store, each in its own folder with its own catalog.
TEST_F(PnpTest, EachPackageHasItsOwnStoreFolder) {
  const fs::path first = unsigned_package_to_sign();
  const fs::path second = dir_.path() / "second";
  // Copied before either is signed, so both packages hold the same INF and differ just in the
  // catalog signature.
  fs::copy(first, second, fs::copy_options::recursive);
  // Each signed by a key of its own, whose certificate alone is trusted
  // while it is staged.
  std::vector<std::string> expected;
  for (const fs::path& pkg : {first, second}) {
    catalog_test::Signer signer;
    // A new key in each round, which makes the two signed catalogs differ; the store must then
    // tell the packages apart although their INFs are equal.
    emu::crypto::delete_container(catalog_test::container_name, false);
    ASSERT_TRUE(catalog_test::make_signer({}, false, &signer));
    SIGNER_PROVIDER_INFO provider = catalog_test::test_container();
    ASSERT_EQ(catalog_test::sign(pkg / "usb_device.cat", &signer.context, CALG_SHA_256, &provider, nullptr), S_OK);
    for (const char* store : {"Root", "TrustedPublisher"}) {
      // Emptying first takes the earlier signer's trust away, so the second package is admitted on
      // its own signature.
      empty_store(store);
      put_in_store(store, signer);
    }
    std::u16string path = wide((pkg / "usb_device.inf").string());
    WCHAR name[512];
    ASSERT_TRUE(SetupCopyOEMInfW(path.c_str(), nullptr, SPOST_PATH, 0, name, 512, nullptr, nullptr)) << GetLastError();
    expected.push_back(read_file(pkg / "usb_device.cat"));
  }
  // Guards the comparison at the end: with two equal catalogs it could not show that each folder
  // got its own.
  ASSERT_TRUE(expected[0] != expected[1]);
  std::vector<std::string> catalogs;
  for (const auto& e : fs::directory_iterator(machine_root() / "drive_c/Windows/System32/DriverStore/FileRepository")) {
    EXPECT_EQ(e.path().filename().string().rfind("usb_device.inf_amd64_", 0), 0u) << e.path();
    catalogs.push_back(read_file(e.path() / "usb_device.cat"));
  }
  // Directory order is unspecified, so both lists are sorted before comparing. Equality also fixes
  // the number of folders at two: a shared folder, or one too many, fails here.
  std::sort(catalogs.begin(), catalogs.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(catalogs, expected);
}

// Older Windows asks about a package whose catalog is missing as about any
// package it cannot verify, and installs it without the catalog when told to.
TEST_F(PnpTest, OlderWindowsAsksAboutAPackageWithoutItsCatalog) {
  configure({{"windows", {{"major", 6}, {"minor", 1}, {"build", 7601}}},
             {"driver_signing", {{"prompt_answer", "dont_install"}}}});
  std::string inf = prepare();
  fs::remove(fs::path(inf).replace_extension(".cat"));
  EXPECT_FALSE(update(inf));
  // Under the Windows 10 policy the same missing catalog gives ERROR_NO_CATALOG_FOR_OEM_INF and
  // raises no question; here it is the declined prompt that refuses.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_AUTHENTICODE_CATALOG);
  configure({{"driver_signing", {{"prompt_answer", "install"}}}});
  EXPECT_TRUE(update(inf)) << GetLastError();
  EXPECT_EQ(list_default_device().driver, "WinUSB");
}

// The log is written as the call goes: its lines are there before it returns.
TEST_F(PnpTest, SetupLogLinesAreWrittenAsTheyHappen) {
  std::string inf = prepare();
  // Without a trusted root the update fails its signature check, which gives the log a known line
  // to look for before the call returns.
  empty_store("Root");
  const fs::path arrived = dir_.path() / "arrived", release = dir_.path() / "release";
  // The call stops at its end point, marks that with the arrived file and goes on once the release
  // file exists. That holds it still while the test reads the log.
  configure({{"pause_points",
              {{"UpdateDriverForPlugAndPlayDevicesW:end", {{"arrived", arrived}, {"release", release}}}}}});
  // The log already has its header, so the test looks only at what is written from here on.
  const std::size_t before = setup_log().size();
  // Written by the worker thread and read by the waiting loop. If the call returns without
  // reaching the pause, this ends the loop, which would otherwise wait for a file that never
  // comes.
  std::atomic<bool> returned{false};
  std::thread call([&] {
    update(inf);
    returned = true;
  });
  while (!fs::exists(arrived) && !returned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Must be read before release is written; after that the call may finish and add the closing
  // lines that are expected to be absent here.
  std::string section = setup_log().substr(before);
  tarn_test::write_file(release, std::string());
  call.join();
  EXPECT_EQ(section.rfind(">>>  [Device Install (UpdateDriverForPlugAndPlayDevices) - USB\\VID_045E&PID_0289]\r\n", 0),
            0u)
      << section;
  EXPECT_NE(section.find("!!!  sig: Verifying file against specific (valid) catalog failed! (0x800b0109)\r\n"),
            std::string::npos)
      << section;
  EXPECT_EQ(section.find("<<<  Section end"), std::string::npos) << section;
  EXPECT_NE(setup_log().substr(before).find("<<<  [Exit status: FAILURE(0x800b0109)]\r\n"), std::string::npos);
}

// A device can ask for a restart: the caller's flag says so, and a caller
// with no flag is told by the error that means "done, restart".
TEST_F(PnpTest, UpdateSaysWhenADeviceNeedsARestart) {
  std::string inf = prepare();
  std::u16string path = wide(inf);
  // Starts as the opposite of the expected value, so the call has to clear it; further down it
  // starts as FALSE and has to be set.
  BOOL reboot = TRUE;
  ASSERT_TRUE(
      UpdateDriverForPlugAndPlayDevicesW(nullptr, default_hardware_id, path.c_str(), INSTALLFLAG_FORCE, &reboot));
  EXPECT_FALSE(reboot);

  // Marks the device itself as needing a restart; the package and the arguments of the next call
  // are the same as before.
  emu::update_device(*emu::find_device(default_device), [](nlohmann::json& d) { d["reboot_required"] = true; });
  reboot = FALSE;
  ASSERT_TRUE(
      UpdateDriverForPlugAndPlayDevicesW(nullptr, default_hardware_id, path.c_str(), INSTALLFLAG_FORCE, &reboot));
  EXPECT_TRUE(reboot);
  EXPECT_EQ(GetLastError(), 0u);
  // update() passes no flag, so the need for a restart comes back as FALSE with an error code. The
  // driver is in place all the same, as the last check shows.
  EXPECT_FALSE(update(inf));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS_REBOOT_REQUIRED);
  EXPECT_EQ(list_default_device().driver, "WinUSB");
}

TEST_F(PnpTest, StagingPublishesTheLowestFreeNameAndKnowsAPackageAgain) {
  // A name already taken in the INF folder is skipped.
  fs::create_directories(machine_root() / "drive_c/Windows/INF");
  // Written in upper case, while published names are lower case: taken names must be compared
  // without regard to case even if the host tells the two apart. oem0 is therefore used up and the
  // first package becomes oem1.inf.
  std::ofstream(machine_root() / "drive_c/Windows/INF/OEM0.INF") << "taken";
  std::string first = prepare();
  // Another product ID makes a different package, which has to get a name of its own.
  std::string second = prepare({}, 0x0290);
  auto stage = [](const std::string& inf) {
    std::u16string path = wide(inf);
    WCHAR name[512] = {};
    DWORD needed = 0;
    PWSTR component = nullptr;
    EXPECT_TRUE(SetupCopyOEMInfW(path.c_str(), nullptr, SPOST_PATH, 0, name, 512, &needed, &component));
    // The needed size counts the terminating null, hence the + 1.
    EXPECT_EQ(needed, std::char_traits<char16_t>::length(name) + 1);
    // "C:\Windows\INF\" is 15 characters long, so what follows is the bare file name, and that is
    // what component has to point at.
    EXPECT_EQ(std::u16string(component), std::u16string(name).substr(15));
    return std::u16string(name);
  };
  EXPECT_EQ(stage(first), u"C:\\Windows\\INF\\oem1.inf");
  // Staging the same package again finds the existing entry: it returns oem1.inf and leaves
  // oem2.inf free for the second package.
  EXPECT_EQ(stage(first), u"C:\\Windows\\INF\\oem1.inf");
  EXPECT_EQ(stage(second), u"C:\\Windows\\INF\\oem2.inf");

  // Too small a buffer says how large it must be.
  std::u16string path = wide(first);
  WCHAR small[8];
  DWORD needed = 0;
  EXPECT_FALSE(SetupCopyOEMInfW(path.c_str(), nullptr, SPOST_PATH, 0, small, 8, &needed, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  // "C:\Windows\INF\oem1.inf" has 15 + 8 = 23 characters, and the terminating null makes 24.
  EXPECT_EQ(needed, 24u);
  // Staging alone installs nothing.
  EXPECT_EQ(list_default_device().driver, "");
}

TEST_F(PnpTest, DeviceNodesOfPresentAndRemovedDevices) {
  // Two devices with one hardware ID, of which the second is not present, so the calls below have
  // to go by instance ID and presence.
  configure({{"devices",
              {{{"instance_id", "USB\\VID_1234&PID_0001\\1"}, {"hardware_ids", {"USB\\VID_1234&PID_0001"}}},
               {{"instance_id", "USB\\VID_1234&PID_0001\\2"}, {"present", false},
                {"hardware_ids", {"USB\\VID_1234&PID_0001"}}}}}});
  DEVINST root = 0, present = 0, removed = 0;
  // A null ID asks for the root of the device tree.
  EXPECT_EQ(CM_Locate_DevNodeA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL), (CONFIGRET)CR_SUCCESS);
  EXPECT_NE(root, 0u);
  // Given in lower case while the configuration has upper case: instance IDs match without regard
  // to case. The const_cast is there because the parameter is not declared const.
  EXPECT_EQ(CM_Locate_DevNodeA(&present, const_cast<char*>("usb\\vid_1234&pid_0001\\1"), 0), (CONFIGRET)CR_SUCCESS);
  EXPECT_EQ(CM_Locate_DevNodeA(&removed, const_cast<char*>("USB\\VID_1234&PID_0001\\2"), 0),
            (CONFIGRET)CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(CM_Locate_DevNodeA(&removed, const_cast<char*>("USB\\VID_9999&PID_0001\\1"), 0),
            (CONFIGRET)CR_NO_SUCH_DEVNODE);
  // The phantom flag also finds devices that are known but not present; the same ID was refused
  // without it above.
  EXPECT_EQ(CM_Locate_DevNodeA(&removed, const_cast<char*>("USB\\VID_1234&PID_0001\\2"), CM_LOCATE_DEVNODE_PHANTOM),
            (CONFIGRET)CR_SUCCESS);

  ULONG status = 0, problem = 0;
  EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, present, 0), (CONFIGRET)CR_SUCCESS);
  // No driver is bound to this device, so its node reports a problem, and the problem number says
  // it is not configured.
  EXPECT_EQ(status, (ULONG)DN_HAS_PROBLEM);
  EXPECT_EQ(problem, (ULONG)CM_PROB_NOT_CONFIGURED);
  // A phantom node can be located but has no status. The next test relies on this error to tell
  // removed devices from present ones.
  EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, removed, 0), (CONFIGRET)CR_NO_SUCH_DEVINST);
  EXPECT_EQ(CM_Reenumerate_DevNode(removed, CM_REENUMERATE_RETRY_INSTALLATION), (CONFIGRET)CR_NO_SUCH_DEVINST);
  EXPECT_EQ(CM_Reenumerate_DevNode(root, CM_REENUMERATE_RETRY_INSTALLATION), (CONFIGRET)CR_SUCCESS);
  // An unknown flag bit is rejected, even for the root node that was accepted just above.
  EXPECT_EQ(CM_Reenumerate_DevNode(root, 0x100), (CONFIGRET)CR_INVALID_FLAG);
}

// A removed device flagged for reinstallation gets the staged driver when it
// comes back and its node is enumerated again with a retry.
TEST_F(PnpTest, FlaggedDeviceGetsTheStagedDriverWhenItReturns) {
  std::string inf = prepare();
  emu::plug_device(default_device, false);
  std::u16string path = wide(inf);
  WCHAR name[512];
  ASSERT_TRUE(SetupCopyOEMInfW(path.c_str(), nullptr, SPOST_PATH, 0, name, 512, nullptr, nullptr));

  // DIGCF_PRESENT is left out on purpose of the search: with it the set would lack the unplugged
  // device that is to be flagged.
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_ALLCLASSES);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  int flagged = 0;
  SP_DEVINFO_DATA data{};
  // SetupAPI checks cbSize to learn which layout the caller uses, so it is filled in before the
  // first enumeration.
  data.cbSize = sizeof data;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
    ULONG status = 0, problem = 0;
    // Present devices are passed over; only a node without a status is a removed one.
    if (CM_Get_DevNode_Status(&status, &problem, data.DevInst, 0) != CR_NO_SUCH_DEVINST) continue;
    // The flags are read, changed and written back, so bits that were already set survive.
    DWORD flags = 0;
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_CONFIGFLAGS, nullptr,
                                                  reinterpret_cast<BYTE*>(&flags), sizeof flags, nullptr));
    flags |= CONFIGFLAG_REINSTALL;
    ASSERT_TRUE(SetupDiSetDeviceRegistryPropertyA(set, &data, SPDRP_CONFIGFLAGS, reinterpret_cast<BYTE*>(&flags),
                                                  sizeof flags));
    ++flagged;
  }
  SetupDiDestroyDeviceInfoList(set);
  // The default device is the one that was unplugged, so exactly one device may be flagged; zero
  // would make the rest of the test meaningless.
  EXPECT_EQ(flagged, 1);

  // Back, but not yet enumerated again: still driverless.
  emu::plug_device(default_device, true);
  EXPECT_EQ(list_default_device().driver, "");
  DEVINST node = 0;
  ASSERT_EQ(CM_Locate_DevNodeA(&node, const_cast<char*>(default_device), 0), (CONFIGRET)CR_SUCCESS);
  // This call triggers the install: the flag and the staged package were both there before it, yet
  // the device was still without a driver.
  ASSERT_EQ(CM_Reenumerate_DevNode(node, CM_REENUMERATE_RETRY_INSTALLATION), (CONFIGRET)CR_SUCCESS);
  listed d = list_default_device();
  EXPECT_EQ(d.driver, "WinUSB");
  // An install started by the device is logged under its instance ID, while the update call logs
  // the hardware ID it was given.
  EXPECT_NE(setup_log().find(std::string(">>>  [Device Install (Hardware initiated) - ") + default_device + "]\r\n"),
            std::string::npos);
}

TEST_F(PnpTest, NewCallsFailThroughFaults) {
  std::string inf = prepare();
  std::u16string path = wide(inf);
  // Each fault is keyed by call name and holds what that call reports: a last-error value for the
  // newdev and setupapi calls, a CONFIGRET for the cfgmgr32 ones.
  configure({{"faults",
              {{"UpdateDriverForPlugAndPlayDevicesW", 0xE0000246u}, {"SetupCopyOEMInfW", 5},
               {"SetupDiSetDeviceRegistryPropertyA", 5}, {"CM_Locate_DevNodeA", CR_FAILURE},
               {"CM_Reenumerate_DevNode", CR_FAILURE}, {"CM_Get_DevNode_Status", CR_FAILURE}}}});
  EXPECT_FALSE(update(inf));
  EXPECT_EQ(GetLastError(), 0xE0000246u);
  WCHAR name[512];
  EXPECT_FALSE(SetupCopyOEMInfW(path.c_str(), nullptr, SPOST_PATH, 0, name, 512, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), 5u);
  DEVINST node = 0;
  ULONG status = 0, problem = 0;
  // A null ID normally finds the root and succeeds, as the device node test shows, so this failure
  // comes from the fault.
  EXPECT_EQ(CM_Locate_DevNodeA(&node, nullptr, 0), (CONFIGRET)CR_FAILURE);
  EXPECT_EQ(CM_Reenumerate_DevNode(1, 0), (CONFIGRET)CR_FAILURE);
  EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, 1, 0), (CONFIGRET)CR_FAILURE);
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_ALLCLASSES);
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  // Opening the set and enumerating it have no fault configured, so the write below gets a real
  // device and fails for the configured reason.
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &data));
  DWORD flags = CONFIGFLAG_REINSTALL;
  EXPECT_FALSE(SetupDiSetDeviceRegistryPropertyA(set, &data, SPDRP_CONFIGFLAGS, reinterpret_cast<BYTE*>(&flags),
                                                 sizeof flags));
  EXPECT_EQ(GetLastError(), 5u);
  SetupDiDestroyDeviceInfoList(set);
  EXPECT_EQ(list_default_device().driver, "");
}

}  // namespace

#endif
