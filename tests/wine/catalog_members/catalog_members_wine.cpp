// Opens a catalog with the system's wintrust and compares its members with
// the expected ones:
//
//   catalog_members_wine CATALOG [TAG SUBJECT-GUID SHA1HEX]...
//
// Each member CryptCATEnumerateMember gives is looked up by its reference tag
// and must have that subject GUID and digest; each expected member must be
// given as many times as it is listed. One line per mismatch. Exits 0 when
// all match, 1 on a mismatch, 2 on bad arguments or a catalog that does not
// open.
#include <windows.h>
#include <mscat.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Member {
  std::string tag, subject, digest;
};

std::string narrow(const WCHAR* text) {
  if (!text) return "(none)";
  char buf[512];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buf, sizeof buf, nullptr, nullptr);
  return n > 0 ? std::string(buf) : std::string("(unreadable)");
}

std::string guid_text(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::string hex(const CRYPT_HASH_BLOB& blob) {
  std::string out;
  char byte[3];
  for (DWORD i = 0; i < blob.cbData; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", blob.pbData[i]);
    out += byte;
  }
  return out;
}

Member seen(const CRYPTCATMEMBER& m) {
  return {narrow(m.pwszReferenceTag), guid_text(m.gSubjectType),
          m.pIndirectData ? hex(m.pIndirectData->Digest) : "(no indirect data)"};
}

// Takes the expected member with the tag of `got` out of `expected` (an
// exact match first) and prints what differs; false when none has the tag.
bool match(const Member& got, std::vector<Member>& expected, int& mismatches) {
  auto found = expected.end();
  for (auto it = expected.begin(); it != expected.end(); ++it) {
    if (it->tag != got.tag) continue;
    found = it;
    if (it->subject == got.subject && it->digest == got.digest) break;
  }
  if (found == expected.end()) return false;
  if (found->subject != got.subject) {
    std::printf("member %s: subject %s, expected %s\n", got.tag.c_str(), got.subject.c_str(), found->subject.c_str());
    ++mismatches;
  }
  if (found->digest != got.digest) {
    std::printf("member %s: digest %s, expected %s\n", got.tag.c_str(), got.digest.c_str(), found->digest.c_str());
    ++mismatches;
  }
  expected.erase(found);
  return true;
}

int compare(HANDLE catalog, std::vector<Member> expected) {
  int mismatches = 0;
  int count = 0;
  for (CRYPTCATMEMBER* m = CryptCATEnumerateMember(catalog, nullptr); m; m = CryptCATEnumerateMember(catalog, m)) {
    ++count;
    Member got = seen(*m);
    if (!match(got, expected, mismatches)) {
      std::printf("member %s: not expected (subject %s, digest %s)\n", got.tag.c_str(), got.subject.c_str(),
                  got.digest.c_str());
      ++mismatches;
    }
  }
  for (const Member& e : expected) {
    std::printf("member %s: missing (subject %s, digest %s)\n", e.tag.c_str(), e.subject.c_str(), e.digest.c_str());
    ++mismatches;
  }
  std::printf("%d members enumerated, %d mismatches\n", count, mismatches);
  return mismatches ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (argc - 2) % 3 != 0) {
    std::fprintf(stderr, "usage: %s CATALOG [TAG SUBJECT-GUID SHA1HEX]...\n", argv[0]);
    return 2;
  }
  std::vector<Member> expected;
  for (int i = 2; i < argc; i += 3) expected.push_back({argv[i], argv[i + 1], argv[i + 2]});

  WCHAR path[MAX_PATH];
  if (!MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path, MAX_PATH)) {
    std::fprintf(stderr, "catalog path too long: %s\n", argv[1]);
    return 2;
  }
  HANDLE catalog = CryptCATOpen(path, CRYPTCAT_OPEN_EXISTING, 0, 0, 0);
  if (catalog == INVALID_HANDLE_VALUE) {
    std::printf("CryptCATOpen(%s) failed: error 0x%08lX\n", argv[1], static_cast<unsigned long>(GetLastError()));
    return 2;
  }
  int status = compare(catalog, std::move(expected));
  CryptCATClose(catalog);
  return status;
}
