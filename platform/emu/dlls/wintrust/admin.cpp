// CryptCATAdminAcquireContext / ReleaseContext and
// CryptCATAdminCalcHashFromFileHandle: the SHA-1 Authenticode image hash for
// PE files, the SHA-1 of the whole file otherwise.
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <windows.h>
#include <mscat.h>

#include "core/files/files.h"
#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/objects/handles.h"

namespace {

constexpr DWORD sha1_size = 20;

class CatAdmin : public emu::Object {
 public:
  static constexpr emu::HandleKind handle_kind = emu::HandleKind::other;
  emu::HandleKind kind() const override { return handle_kind; }
  bool kernel_object() const override { return false; }
};

std::uint32_t u16_at(const std::vector<BYTE>& b, std::size_t at) { return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8; }
std::uint32_t u32_at(const std::vector<BYTE>& b, std::size_t at) { return u16_at(b, at) | u16_at(b, at + 2) << 16; }

// The ranges Authenticode hashes, or false when `file` is no PE image with a
// certificate-table entry (it is then hashed whole).
struct PeLayout {
  std::size_t checksum, cert_entry, end;
};

bool pe_layout(const std::vector<BYTE>& file, PeLayout* out) {
  if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') return false;
  std::size_t pe = u32_at(file, 0x3C);
  if (pe > file.size() || file.size() - pe < 24 + 2) return false;
  if (std::memcmp(&file[pe], "PE\0\0", 4) != 0) return false;
  std::size_t opt = pe + 24;
  std::uint32_t magic = u16_at(file, opt);
  std::size_t count_at, cert_entry;
  if (magic == 0x10B) {
    count_at = opt + 92;
    cert_entry = opt + 128;
  } else if (magic == 0x20B) {
    count_at = opt + 108;
    cert_entry = opt + 144;
  } else {
    return false;
  }
  if (file.size() < cert_entry + 8 || u32_at(file, count_at) < 5) return false;
  std::size_t end = file.size();
  std::uint32_t table = u32_at(file, cert_entry), table_size = u32_at(file, cert_entry + 4);
  // A signed image: its certificate table, a file offset, ends the hashed part.
  if (table && table_size && table >= cert_entry + 8 && table <= file.size()) end = table;
  out->checksum = opt + 64;
  out->cert_entry = cert_entry;
  out->end = end;
  return true;
}

bool hash_file(const std::vector<BYTE>& file, BYTE digest[sha1_size]) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) return false;
  PeLayout pe;
  bool ok;
  if (pe_layout(file, &pe)) {
    ok = EVP_DigestUpdate(ctx.get(), file.data(), pe.checksum) == 1 &&
         EVP_DigestUpdate(ctx.get(), file.data() + pe.checksum + 4, pe.cert_entry - pe.checksum - 4) == 1 &&
         EVP_DigestUpdate(ctx.get(), file.data() + pe.cert_entry + 8, pe.end - pe.cert_entry - 8) == 1;
    // Unsigned images are hashed as if padded to 8 bytes, the alignment a
    // signer pads to before appending the certificate table.
    if (ok && pe.end == file.size() && file.size() % 8) {
      static const BYTE zeros[8] = {};
      ok = EVP_DigestUpdate(ctx.get(), zeros, 8 - file.size() % 8) == 1;
    }
  } else {
    ok = EVP_DigestUpdate(ctx.get(), file.data(), file.size()) == 1;
  }
  unsigned int n = 0;
  return ok && EVP_DigestFinal_ex(ctx.get(), digest, &n) == 1 && n == sha1_size;
}

// The whole content of the file behind `fd`, whatever its position.
DWORD read_all(int fd, std::vector<BYTE>* out) {
  out->clear();
  BYTE buffer[65536];
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EBADF ? ERROR_ACCESS_DENIED : ERROR_READ_FAULT;
    if (n == 0) return 0;
    out->insert(out->end(), buffer, buffer + n);
    at += n;
  }
}

}  // namespace

extern "C" BOOL WINAPI CryptCATAdminAcquireContext(HCATADMIN* phCatAdmin, const GUID* pgSubsystem, DWORD dwFlags) {
  (void)pgSubsystem;  // the default (driver action) subsystem is the only one kept
  if (!phCatAdmin || dwFlags) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (emu::faulted<"CryptCATAdminAcquireContext">()) return FALSE;
  *phCatAdmin = emu::insert_handle(std::make_shared<CatAdmin>());
  return TRUE;
}

extern "C" BOOL WINAPI CryptCATAdminReleaseContext(HCATADMIN hCatAdmin, DWORD dwFlags) {
  (void)dwFlags;
  emu::HandleKind kind = emu::HandleKind::other;
  if (!hCatAdmin || !emu::find_handle_as<CatAdmin>(hCatAdmin) || !emu::remove_handle(hCatAdmin, &kind)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

extern "C" BOOL WINAPI CryptCATAdminCalcHashFromFileHandle(HANDLE hFile, DWORD* pcbHash, BYTE* pbHash, DWORD dwFlags) {
  if (!hFile || hFile == INVALID_HANDLE_VALUE || !pcbHash || dwFlags) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The size query succeeds and says how large the buffer must be.
  if (!pbHash || *pcbHash < sha1_size) {
    *pcbHash = sha1_size;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return TRUE;
  }
  if (emu::faulted<"CryptCATAdminCalcHashFromFileHandle">()) return FALSE;
  auto file = emu::find_handle_as<emu::FileObject>(hFile);
  if (!file) return FALSE;  // ERROR_INVALID_HANDLE
  if (!(file->access() & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::vector<BYTE> content;
  if (DWORD e = read_all(file->fd(), &content)) {
    SetLastError(e);
    return FALSE;
  }
  if (!hash_file(content, pbHash)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *pcbHash = sha1_size;
  return TRUE;
}
