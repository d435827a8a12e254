// Machine-wide names of kernel objects (named mutexes), shared by every
// process that uses the same machine root.
//
// A name is a lock file under the root's state: each open handle holds a
// shared flock on its own open file description, so the name exists while
// any process of the machine holds a handle, and the kernel drops the locks
// of a process that dies, so a crashed owner cannot leave its name behind.
// Creating and closing are serialised by an exclusive flock on one
// namespace lock file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <winnt.h>

namespace emu {

class NamedObjectName {
 public:
  NamedObjectName(int fd, std::string file, std::string lock_file)
      : fd_(fd), file_(std::move(file)), lock_file_(std::move(lock_file)) {}
  ~NamedObjectName();  // the last holder on the machine removes the file
  NamedObjectName(const NamedObjectName&) = delete;
  NamedObjectName& operator=(const NamedObjectName&) = delete;

 private:
  int fd_;
  std::string file_;
  std::string lock_file_;  // the namespace lock of the machine it was made on
};

struct NamedObjectOpen {
  std::unique_ptr<NamedObjectName> name;  // null on failure
  bool existed = false;                   // ERROR_ALREADY_EXISTS for the caller
  DWORD error = 0;                        // when `name` is null
};

// Takes a hold on `name` as CreateMutexW got it ("Global\x", "Local\x", "x").
NamedObjectOpen open_named_object(std::u16string_view name);

}  // namespace emu
