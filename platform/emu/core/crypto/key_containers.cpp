// Key containers as private files of the machine root: one file per
// container (mode 0600 in a 0700 directory) holding its keys as PEM. Key
// material is never logged.
#include "core/crypto/key_containers.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/pem.h>

#include "core/machine/debug.h"
#include "core/machine/machine.h"
#include "core/objects/file_lock.h"

namespace fs = std::filesystem;

namespace emu::crypto {
namespace {

// Both directories are created and narrowed on each call, so a caller that just wants a path, even
// container_exists, also leaves the directory in place.
fs::path container_dir(bool machine_keyset) {
  fs::path base = machine().state_dir("crypto");
  ::chmod(base.c_str(), 0700);
  fs::path dir = base / (machine_keyset ? "machine_keys" : "user_keys");
  std::error_code ec;
  // An existing directory is not an error here, and a real failure is dropped: it shows up later,
  // when opening a file below it fails.
  fs::create_directory(dir, ec);
  ::chmod(dir.c_str(), 0700);
  return dir;
}

// Container names are free text; the file name is its hex form.
fs::path container_file(const std::string& name, bool machine_keyset) {
  // Two hex digits per byte keep separators and dots in a name out of the path: "a/b" becomes
  // "612f62.key". An empty name becomes "_", which no other name can produce because the rest end
  // in ".key".
  static const char digits[] = "0123456789abcdef";
  std::string file;
  for (unsigned char c : name) {
    file += digits[c >> 4];
    file += digits[c & 15];
  }
  return container_dir(machine_keyset) / (file.empty() ? std::string("_") : file + ".key");
}

// Read-modify-writes of a container directory take its lock.
fs::path lock_file(bool machine_keyset) { return container_dir(machine_keyset) / ".lock"; }

// The result is a JSON member name and also the prefix of the flag beside it, as in
// "signature_exportable". Changing either string would orphan keys already stored.
const char* spec_key(KeySpec spec) { return spec == KeySpec::signature ? "signature" : "exchange"; }

// Fills `out` with the whole container, private keys included, so callers wipe the PEM text they
// touched.
bool read_container(const fs::path& file, nlohmann::json* out) {
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  *out = nlohmann::json::parse(text, nullptr, false);
  // The parse runs with exceptions off and yields a discarded value for bad text. Callers index
  // the result by member name, so valid JSON that is not an object is refused too.
  if (out->is_discarded() || !out->is_object()) {
    err("crypt", "key container file %s is damaged", file.c_str());
    return false;
  }
  return true;
}

// Writes through a private temporary file renamed over the old one.
bool write_container(const fs::path& file, const nlohmann::json& content) {
  // The temporary name is fixed for a container, so two writers at once would share it; create and
  // store both hold the directory lock when they come here.
  fs::path tmp = file;
  tmp += ".tmp";
  // The mode given to open applies just when the file is created and passes through the umask, so
  // fchmod sets it again for a leftover temporary file.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  std::string text = content.dump();
  // A short write counts as a failure, and so does a failed close; the rename is then skipped and
  // the old container stays as it was.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(tmp.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

// Takes no lock. The error_code form makes a failed lookup read as "does not exist" instead of
// throwing.
bool container_exists(const std::string& name, bool machine_keyset) {
  std::error_code ec;
  return fs::exists(container_file(name, machine_keyset), ec);
}

bool create_container(const std::string& name, bool machine_keyset, bool* io_error) {
  if (io_error) *io_error = false;
  FileLock lock(lock_file(machine_keyset), FileLock::Mode::exclusive);
  fs::path file = container_file(name, machine_keyset);
  // O_EXCL makes the test for an existing container and its creation one step, so the name is
  // claimed before any content is written.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // EEXIST is the ordinary "already there" answer and leaves `*io_error` false.
    if (errno != EEXIST && io_error) *io_error = true;
    return false;
  }
  ::fchmod(fd, 0600);
  ::close(fd);
  // The file name holds the name as hex; this member keeps it readable and gives read_container
  // the object it insists on.
  nlohmann::json content = {{"name", name}};
  // On failure the claimed file is removed, or the next attempt would report that the container
  // exists.
  if (!write_container(file, content)) {
    ::unlink(file.c_str());
    if (io_error) *io_error = true;
    return false;
  }
  trace("crypt", "created key container \"%s\"", name.c_str());
  return true;
}

bool delete_container(const std::string& name, bool machine_keyset) {
  FileLock lock(lock_file(machine_keyset), FileLock::Mode::exclusive);
  fs::path file = container_file(name, machine_keyset);
  if (::unlink(file.c_str()) != 0) return false;
  trace("crypt", "deleted key container \"%s\"", name.c_str());
  return true;
}

bool store_container_key(const std::string& name, bool machine_keyset, KeySpec spec, EVP_PKEY* key,
                         bool exportable) {
  // The lock spans the read and the write, since storing the exchange key and the signature key at
  // the same time could otherwise lose one of them.
  FileLock lock(lock_file(machine_keyset), FileLock::Mode::exclusive);
  fs::path file = container_file(name, machine_keyset);
  nlohmann::json content;
  if (!read_container(file, &content)) return false;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // With a null cipher the PEM text is unencrypted, so load_container_key needs no passphrase.
  if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) return false;
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  content[spec_key(spec)] = std::string(data, static_cast<std::size_t>(len));
  content[std::string(spec_key(spec)) + "_exportable"] = exportable;
  // `data` points into the BIO's own buffer, so it is wiped after the copy into `content` and
  // before the BIO is freed.
  OPENSSL_cleanse(data, static_cast<std::size_t>(len));
  bool ok = write_container(file, content);
  std::string& pem = content[spec_key(spec)].get_ref<std::string&>();
  OPENSSL_cleanse(pem.data(), pem.size());
  return ok;
}

bool container_key_exportable(const std::string& name, bool machine_keyset, KeySpec spec) {
  nlohmann::json content;
  if (!read_container(container_file(name, machine_keyset), &content)) return false;
  auto it = content.find(std::string(spec_key(spec)) + "_exportable");
  // A missing or non-boolean flag reads as not exportable.
  bool exportable = it != content.end() && it->is_boolean() && it->get<bool>();
  auto pem = content.find(spec_key(spec));
  // The key came into memory along with the flag, so its text is overwritten before the JSON value
  // is released.
  if (pem != content.end() && pem->is_string()) {
    std::string& text = pem->get_ref<std::string&>();
    OPENSSL_cleanse(text.data(), text.size());
  }
  return exportable;
}

EVP_PKEY* load_container_key(const std::string& name, bool machine_keyset, KeySpec spec) {
  nlohmann::json content;
  if (!read_container(container_file(name, machine_keyset), &content)) return nullptr;
  auto it = content.find(spec_key(spec));
  if (it == content.end() || !it->is_string()) return nullptr;
  std::string& pem = it->get_ref<std::string&>();
  // The BIO reads `pem` in place, so the wipe has to wait until the key is parsed. It also runs
  // when parsing fails and the result is null.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                &BIO_free);
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  OPENSSL_cleanse(pem.data(), pem.size());
  return key;
}

}  // namespace emu::crypto
