/*
 * Carries a Windows named pipe over a Unix seqpacket socket that clients find through files in the
 * machine's state directory. create_pipe_server takes the name's lock, listens on a randomly named
 * socket and then publishes a JSON file; open_pipe_client probes the lock, reads that file, checks
 * access, claims the instance and connects. Both sides are then PipeEnd objects whose try_ calls
 * answer ERROR_IO_PENDING instead of waiting, and the server accepts its client in the first call
 * that needs one. lock_ guards the descriptors and the message being read. A message travels as
 * one socket record or as a passed memfd.
 */
#include "core/objects/pipes.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/machine/debug.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"
#include "core/processes/security.h"

namespace emu {

namespace fs = std::filesystem;

namespace {

constexpr std::u16string_view pipe_prefix = u"\\\\.\\pipe\\";
// Messages up to this size go as a plain record; larger ones (or any the
// socket refuses as too large) as a memfd.
constexpr DWORD record_limit = 60 * 1024;
// The access bits of a DACL that matter for a pipe's client.
constexpr ACCESS_MASK want_read = 1, want_write = 2;

// Folds generic and file rights into the two bits the JSON file stores: GENERIC_ALL gives 3,
// FILE_APPEND_DATA alone gives 2, and a mask with none of these rights gives 0.
ACCESS_MASK pipe_access(ACCESS_MASK mask) {
  ACCESS_MASK out = 0;
  if (mask & (GENERIC_ALL | GENERIC_READ | FILE_READ_DATA)) out |= want_read;
  if (mask & (GENERIC_ALL | GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA)) out |= want_write;
  return out;
}

// Names the .lock, .json and .claim files of a pipe. Lowering ASCII letters first makes spellings
// that differ only in their case share one set of files. Two names may still share a hash, so
// open_pipe_client also compares the full name.
std::string name_hash(std::u16string_view name) {
  std::string lower = ascii_lower(to_utf8(std::u16string(name)));
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : lower) h = (h ^ c) * 1099511628211ull;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// 32 hex digits, new for each instance, so a socket address or claim left from an earlier instance
// of the same name does not match this one.
std::string random_instance() {
  std::random_device rd;
  char buf[33];
  std::snprintf(buf, sizeof buf, "%08x%08x%08x%08x", rd(), rd(), rd(), rd());
  return buf;
}

sockaddr_un abstract_address(const std::string& instance, socklen_t* length) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string name = "tarn-emu-pipe-" + instance;
  // An abstract name is not ended by a zero but by the address length, so the length must count
  // exactly the leading zero and the name: 2 + 1 + 14 + 32 = 49 bytes here.
  std::memcpy(a.sun_path + 1, name.data(), name.size());  // sun_path[0] = 0: abstract
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return a;
}

fs::path pipes_dir() { return machine().state_dir("pipes"); }

// A size of 0 leaves the system's default buffer in place.
void set_send_buffer(int fd, int size) {
  if (size > 0) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

DWORD peer_pid_of(int fd, DWORD* pid) {
  // The kernel records these credentials when the client connects and when the server listens, so
  // the pid is that of the process which did so, even if another one holds the descriptor now.
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return ERROR_PIPE_NOT_CONNECTED;
  *pid = static_cast<DWORD>(cred.pid);
  return 0;
}

nlohmann::json entries_json(bool given, bool null_dacl, const std::vector<AccessEntry>& entries) {
  // Default security: full control for SYSTEM, Administrators and the
  // creator, reading for Everyone.
  if (!given) {
    return nlohmann::json::array({{{"sid", "S-1-5-18"}, {"allow", true}, {"access", want_read | want_write}},
                                  {{"sid", "S-1-5-32-544"}, {"allow", true}, {"access", want_read | want_write}},
                                  {{"sid", format_sid(reinterpret_cast<const SID*>(user_sid().data()))},
                                   {"allow", true},
                                   {"access", want_read | want_write}},
                                  {{"sid", "S-1-1-0"}, {"allow", true}, {"access", want_read}}});
  }
  // JSON null stands for a null DACL, which admitted lets everyone through; a DACL without entries
  // becomes an empty array and still goes through dacl_grants.
  if (null_dacl) return nullptr;
  nlohmann::json out = nlohmann::json::array();
  for (const AccessEntry& e : entries)
    out.push_back({{"sid", format_sid(reinterpret_cast<const SID*>(e.sid.data()))},
                   {"allow", e.allow},
                   {"access", pipe_access(e.mask)}});
  return out;
}

bool admitted(const nlohmann::json& dacl, ACCESS_MASK wanted) {
  if (dacl.is_null()) return true;
  std::vector<AccessEntry> entries;
  for (const auto& e : dacl) {
    AccessEntry a;
    // An entry whose SID cannot be parsed refuses the client: skipping it could drop a deny entry.
    if (!parse_sid(e.at("sid").get<std::string>(), &a.sid)) return false;
    a.allow = e.at("allow").get<bool>();
    a.mask = e.at("access").get<ACCESS_MASK>();
    entries.push_back(std::move(a));
  }
  return dacl_grants(entries, token_sids(), wanted);
}

// The name's lock for a new instance; none while another instance lives. A
// client looking for the pipe holds the lock shared for a moment (the
// name's probe in open_pipe_client): that is no instance, so the creation
// tries again while the lock can be had shared, that is while no instance
// holds it.
std::unique_ptr<FileLock> take_name_lock(const fs::path& file) {
  constexpr int tries = 1000;
  for (int i = 0; i < tries; ++i) {
    auto lock = std::make_unique<FileLock>(file, FileLock::Mode::exclusive_now, 0666);
    if (lock->held()) return lock;
    // This probe is a temporary that ends with the statement, so it does not stand in the way of
    // the next exclusive try.
    if (!FileLock(file, FileLock::Mode::shared_now, 0666).held()) return nullptr;
    std::this_thread::yield();
  }
  // After 1000 rounds lost to probing clients the caller gets the same answer as for a living
  // instance.
  return nullptr;
}

}  // namespace

bool is_pipe_name(std::u16string_view name) {
  return name.size() > pipe_prefix.size() && iequals(to_utf8(std::u16string(name.substr(0, pipe_prefix.size()))),
                                                     to_utf8(std::u16string(pipe_prefix)));
}

// --- the instance ---------------------------------------------------------------

DWORD create_pipe_server(std::u16string_view name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                         DWORD out_buffer, DWORD in_buffer, const SECURITY_ATTRIBUTES* sa,
                         std::shared_ptr<PipeEnd>* end) {
  // Directions are the server's: inbound means that the server reads and the client writes. The
  // JSON file below therefore turns them round for the client.
  const DWORD direction = open_mode & PIPE_ACCESS_DUPLEX;
  if (!is_pipe_name(name)) return ERROR_INVALID_NAME;
  if (!direction || max_instances == 0 || max_instances > PIPE_UNLIMITED_INSTANCES) return ERROR_INVALID_PARAMETER;
  if (!(pipe_mode & PIPE_TYPE_MESSAGE) && (pipe_mode & PIPE_READMODE_MESSAGE)) return ERROR_INVALID_PARAMETER;
  if (max_instances != 1) {
    fixme("pipe", "more than one instance of a pipe not implemented");
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  bool given = false, null_dacl = false;
  std::vector<AccessEntry> entries;
  if (DWORD e = read_dacl(sa, &given, &null_dacl, &entries)) return e;

  const std::string hash = name_hash(name);
  const fs::path dir = pipes_dir();
  // From here on a plain return is enough on failure: the destructor removes whatever the fields
  // already name.
  auto pipe = std::shared_ptr<PipeEnd>(new PipeEnd);
  pipe->server_ = true;
  pipe->overlapped_ = open_mode & FILE_FLAG_OVERLAPPED;
  pipe->message_read_ = pipe_mode & PIPE_READMODE_MESSAGE;
  pipe->may_read_ = direction & PIPE_ACCESS_INBOUND;
  pipe->may_write_ = direction & PIPE_ACCESS_OUTBOUND;
  pipe->send_buffer_ = static_cast<int>(out_buffer);
  pipe->inheritable = sa && sa->bInheritHandle;

  // Taken before any file of the name is touched. The sweep of claims below relies on it, since
  // without the lock it could delete the claim of a living instance.
  pipe->name_lock_ = take_name_lock(dir / (hash + ".lock"));
  if (!pipe->name_lock_) {
    // Another instance of the name lives (in this process or another).
    return (open_mode & FILE_FLAG_FIRST_PIPE_INSTANCE) ? ERROR_ACCESS_DENIED : ERROR_PIPE_BUSY;
  }
  // Claims of instances that died with their creator.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string file = entry.path().filename().string();
    if (file.rfind(hash + ".", 0) == 0 && file.size() > 6 && file.substr(file.size() - 6) == ".claim")
      fs::remove(entry.path(), ec);
  }

  const std::string instance = random_instance();
  pipe->listen_fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  socklen_t length = 0;
  sockaddr_un address = abstract_address(instance, &length);
  // The socket listens before the JSON file is published, so a client that reads the new file
  // finds something to connect to.
  if (pipe->listen_fd_ < 0 || ::bind(pipe->listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(pipe->listen_fd_, 4) != 0) {
    err("pipe", "cannot listen for %s: %s", to_utf8(std::u16string(name)).c_str(), std::strerror(errno));
    return ERROR_GEN_FAILURE;  // the destructor undoes the rest
  }

  // in_buffer is stored because only the client can apply it: what the server receives is queued
  // against the send buffer of the client's socket.
  nlohmann::json info = {{"name", to_utf8(std::u16string(name))},
                         {"instance", instance},
                         {"creator", ::getpid()},
                         {"client_reads", (direction & PIPE_ACCESS_OUTBOUND) != 0},
                         {"client_writes", (direction & PIPE_ACCESS_INBOUND) != 0},
                         {"in_buffer", in_buffer},
                         {"dacl", entries_json(given, null_dacl, entries)}};
  // Both paths are set before the files exist, so the destructor also cleans up when a later step
  // fails. The claim itself is made by the client.
  pipe->info_file_ = (dir / (hash + ".json")).string();
  pipe->claim_file_ = (dir / (hash + "." + instance + ".claim")).string();
  // Written under another name and then renamed over the real one, so a client reads either the
  // old file or the whole new one, never half of it.
  const std::string aside = pipe->info_file_ + "." + instance;
  {
    std::ofstream out(aside, std::ios::binary);
    out << info.dump(2) << "\n";
    if (!out) return ERROR_GEN_FAILURE;
  }
  fs::rename(aside, pipe->info_file_, ec);
  if (ec) return ERROR_GEN_FAILURE;
  trace("pipe", "instance %s of %s", instance.c_str(), to_utf8(std::u16string(name)).c_str());
  *end = std::move(pipe);
  return 0;
}

DWORD open_pipe_client(std::u16string_view name, DWORD access, DWORD flags, const SECURITY_ATTRIBUTES* sa,
                       std::shared_ptr<PipeEnd>* end) {
  const std::string hash = name_hash(name);
  const fs::path dir = pipes_dir();
  // The creator holds the name's lock while the instance lives.
  if (FileLock(dir / (hash + ".lock"), FileLock::Mode::shared_now, 0666).held()) return ERROR_FILE_NOT_FOUND;

  nlohmann::json info;
  try {
    std::ifstream in(dir / (hash + ".json"), std::ios::binary);
    if (!in) return ERROR_FILE_NOT_FOUND;  // the instance is still being made
    info = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception&) {
    return ERROR_FILE_NOT_FOUND;
  }
  // Guards against another name with the same hash.
  if (!iequals(info.value("name", ""), to_utf8(std::u16string(name)))) return ERROR_FILE_NOT_FOUND;

  const bool wants_read = access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
  const bool wants_write = access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
  // Read and write together give 3, which the DACL has to grant.
  ACCESS_MASK wanted = (wants_read ? want_read : 0) | (wants_write ? want_write : 0);
  if (!admitted(info.at("dacl"), wanted)) return ERROR_ACCESS_DENIED;
  // Asking for a direction the pipe does not have.
  if ((wants_read && !info.value("client_reads", false)) || (wants_write && !info.value("client_writes", false)))
    return ERROR_ACCESS_DENIED;

  const std::string instance = info.at("instance").get<std::string>();
  const std::string claim = (dir / (hash + "." + instance + ".claim")).string();
  // O_EXCL lets exactly one client create the file; a second one gets EEXIST and so
  // ERROR_PIPE_BUSY. The file's existence is the claim, so closing it changes nothing. It stays
  // when the client closes its end, and goes with the server's end or in the sweep of the next
  // creation.
  int claim_fd = ::open(claim.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (claim_fd < 0) return errno == EEXIST ? ERROR_PIPE_BUSY : ERROR_GEN_FAILURE;
  ::close(claim_fd);

  auto pipe = std::shared_ptr<PipeEnd>(new PipeEnd);
  pipe->overlapped_ = flags & FILE_FLAG_OVERLAPPED;
  pipe->may_read_ = wants_read;
  pipe->may_write_ = wants_write;
  pipe->inheritable = sa && sa->bInheritHandle;
  pipe->fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  socklen_t length = 0;
  sockaddr_un address = abstract_address(instance, &length);
  // The connection counts as made once it is queued at the listener, so the client may write
  // before the server accepts it. A JSON file left by a dead creator also ends here, as nothing
  // listens at its address; the claim is then withdrawn.
  if (pipe->fd_ < 0 || ::connect(pipe->fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::unlink(claim.c_str());
    return ERROR_FILE_NOT_FOUND;  // it closed meanwhile
  }
  set_send_buffer(pipe->fd_, info.value("in_buffer", 0));
  trace("pipe", "client of %s instance %s%s", to_utf8(std::u16string(name)).c_str(), instance.c_str(),
        (flags & SECURITY_SQOS_PRESENT) ? " (impersonation level given)" : "");
  *end = std::move(pipe);
  return 0;
}

// Also runs for ends that were only partly set up, hence the checks. A client's end has no file
// paths and so leaves the server's files alone. name_lock_ is released last because members are
// destroyed after this body.
PipeEnd::~PipeEnd() {
  // In this order: no new client finds the instance, then its claim goes,
  // then the lock that lets the name go.
  if (!info_file_.empty()) ::unlink(info_file_.c_str());
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (!claim_file_.empty()) ::unlink(claim_file_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

// --- messages ---------------------------------------------------------------

bool PipeEnd::accept_locked() {
  // The caller holds lock_. A client's end has its socket from the start; a server's end takes its
  // client here, on the first call that needs it.
  if (fd_ >= 0) return true;
  if (!server_ || listen_fd_ < 0) return false;
  // The listener does not block, so without a client this fails at once. The flags are given again
  // because Linux does not pass them on to an accepted socket.
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return false;
  fd_ = fd;
  // One client per instance: nobody else may reach it now.
  ::close(listen_fd_);
  listen_fd_ = -1;
  set_send_buffer(fd_, send_buffer_);
  return true;
}

DWORD PipeEnd::try_connect(bool waited) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!server_) return ERROR_INVALID_FUNCTION;
  // The caller then polls poll_fd(), still the listening socket, which turns readable when a
  // client is queued.
  if (!accept_locked()) return ERROR_IO_PENDING;
  // A wait for the client ends when it opens the pipe, whatever it does next.
  if (waited) return 0;
  // A client that came before the call and has closed its end since leaves
  // the instance closing.
  pollfd peer{fd_, POLLRDHUP, 0};
  if (::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLHUP | POLLRDHUP))) return ERROR_NO_DATA;
  return ERROR_PIPE_CONNECTED;
}

// The answer changes from the listener to the connection once a client is accepted, so it must be
// asked for anew before each poll. The I/O thread calls this with its own lock held, so code that
// holds lock_ must not call into the reactor.
int PipeEnd::poll_fd() const {
  std::lock_guard<std::mutex> guard(lock_);
  return fd_ >= 0 ? fd_ : listen_fd_;
}

int PipeEnd::connected_fd() {
  std::lock_guard<std::mutex> guard(lock_);
  return accept_locked() ? fd_ : -1;
}

// Takes the next message whole into message_: 0, ERROR_IO_PENDING, or
// ERROR_BROKEN_PIPE once the peer has closed.
DWORD PipeEnd::receive_locked() {
  // Peeking with MSG_TRUNC returns the full length of the next record and leaves it queued. The
  // buffer can then be made to fit, as a seqpacket read cuts off whatever does not.
  ssize_t length;
  while ((length = ::recv(fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  if (length < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ERROR_IO_PENDING : ERROR_BROKEN_PIPE;
  // No empty record is ever sent (an empty message goes as a memfd), so a
  // zero length is the peer's end.
  if (length == 0) return ERROR_BROKEN_PIPE;
  std::vector<char> record(static_cast<std::size_t>(length));
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  iovec io{record.data(), record.size()};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t got;
  while ((got = ::recvmsg(fd_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ERROR_IO_PENDING : ERROR_BROKEN_PIPE;
  int passed = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&passed, CMSG_DATA(c), sizeof passed);
  // A passed descriptor means that the message is the memfd's content; the record itself holds
  // only a marker byte, which is dropped.
  if (passed >= 0) {
    struct stat st {};
    ::fstat(passed, &st);
    message_.assign(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t at = 0;
    while (at < message_.size()) {
      // pread with its own offset is needed: the descriptor shares its file position with the
      // sender's, which stands at the end after writing, so a plain read would return nothing.
      ssize_t n = ::pread(passed, message_.data() + at, message_.size() - at, static_cast<off_t>(at));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(passed);
    message_.resize(at);
  } else {
    record.resize(static_cast<std::size_t>(got));
    message_ = std::move(record);
  }
  offset_ = 0;
  // A flag of its own, because an empty message is a message too and message_.empty() could not
  // tell it from none.
  have_message_ = true;
  return 0;
}

DWORD PipeEnd::try_read(void* buffer, DWORD size, DWORD* done) {
  *done = 0;
  std::lock_guard<std::mutex> guard(lock_);
  if (!may_read_) return ERROR_ACCESS_DENIED;
  if (!accept_locked()) return ERROR_PIPE_LISTENING;
  auto* out = static_cast<char*>(buffer);
  for (;;) {
    if (!have_message_) {
      // An error held back because bytes were already copied is not lost: the next read meets it
      // again.
      DWORD e = receive_locked();
      // Reading bytes, whatever already came is the answer.
      if (e) return *done ? 0 : e;
    }
    // Reading bytes with size 10 from messages of 4 and 8 copies 4, then min(6, 8) = 6, and leaves
    // 2 for the next read. Reading messages with size 4 from one of 10 gives 4 and 4 with
    // ERROR_MORE_DATA, then 2 with success.
    std::size_t n = std::min<std::size_t>(size - *done, message_.size() - offset_);
    if (n) std::memcpy(out + *done, message_.data() + offset_, n);
    offset_ += n;
    *done += static_cast<DWORD>(n);
    const bool rest = offset_ < message_.size();
    if (!rest) {
      have_message_ = false;
      message_.clear();
    }
    if (message_read_) return rest ? ERROR_MORE_DATA : 0;
    // Bytes go on to the next message until the buffer is full or nothing is queued; an empty
    // message adds nothing and is passed over.
    if (*done == size) return 0;
  }
}

DWORD PipeEnd::send_locked(const void* data, DWORD size) {
  // 61440 bytes still go as a record, 61441 as a memfd. An empty message skips this branch, since
  // the reader takes a zero-length record for the peer's end.
  if (size && size <= record_limit) {
    ssize_t n;
    while ((n = ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    // A seqpacket send takes the whole record or none of it, so there is no partial count to
    // handle.
    if (n >= 0) return 0;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ERROR_IO_PENDING;
    // EMSGSIZE means the record does not fit this socket's send buffer; it falls through to the
    // memfd, which needs room for one byte only.
    if (errno != EMSGSIZE) return ERROR_NO_DATA;
  }
  int memfd = ::memfd_create("tarn-emu-pipe-message", MFD_CLOEXEC);
  if (memfd < 0) return ERROR_NOT_ENOUGH_MEMORY;
  std::size_t at = 0;
  const auto* bytes = static_cast<const char*>(data);
  while (at < size) {
    ssize_t n = ::write(memfd, bytes + at, size - at);
    if (n <= 0) {
      ::close(memfd);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    at += static_cast<std::size_t>(n);
  }
  // One byte of real data keeps the record from having length zero.
  char marker = 0;
  iovec io{&marker, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &memfd, sizeof memfd);
  ssize_t n;
  while ((n = ::sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  // Saved before close, which may change errno. Closing is fine even while the message is queued,
  // as the kernel holds its own reference to the memfd.
  const int e = errno;
  ::close(memfd);
  if (n >= 0) return 0;
  return e == EAGAIN || e == EWOULDBLOCK ? ERROR_IO_PENDING : ERROR_NO_DATA;
}

DWORD PipeEnd::try_write(const void* data, DWORD size, DWORD* done) {
  *done = 0;
  std::lock_guard<std::mutex> guard(lock_);
  if (!may_write_) return ERROR_ACCESS_DENIED;
  if (!accept_locked()) return ERROR_PIPE_LISTENING;
  DWORD e = send_locked(data, size);
  // All or nothing: after ERROR_IO_PENDING nothing was sent, and the next attempt has to pass the
  // whole message again.
  if (!e) *done = size;
  return e;
}

DWORD PipeEnd::flush() {
  // Nothing tells a writer that its peer has read: the bytes still queued
  // to the peer (charged to this socket until they are received) are looked
  // at until none are left.
  for (int pause_ms = 1;; pause_ms = std::min(pause_ms * 2, 16)) {
    // The lock is held only for this look and not over the pause of 1, 2, 4, 8 and then 16 ms, so
    // other threads can read and write meanwhile. fd stays valid because fd_, once set, is closed
    // only by the destructor.
    int fd;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!may_write_) return ERROR_ACCESS_DENIED;
      if (!accept_locked()) return ERROR_PIPE_LISTENING;
      fd = fd_;
    }
    pollfd peer{fd, POLLRDHUP, 0};
    if (::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLHUP | POLLRDHUP))) return ERROR_BROKEN_PIPE;
    int queued = 0;
    // The peer takes a message whole off the socket, so this reaches 0 even if its caller has read
    // only the front. A failing ioctl also ends the wait.
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued <= 0) return 0;
    ::poll(nullptr, 0, pause_ms);
  }
}

DWORD PipeEnd::client_pid(DWORD* pid) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!server_) {
    *pid = static_cast<DWORD>(::getpid());
    return 0;
  }
  // Asking may itself accept a client that is waiting.
  if (!accept_locked()) return ERROR_PIPE_NOT_CONNECTED;
  return peer_pid_of(fd_, pid);
}

DWORD PipeEnd::server_pid(DWORD* pid) {
  std::lock_guard<std::mutex> guard(lock_);
  if (server_) {
    *pid = static_cast<DWORD>(::getpid());
    return 0;
  }
  // Works before the server has accepted, since the listener's credentials are already known to
  // the client's socket.
  return peer_pid_of(fd_, pid);
}

}  // namespace emu
