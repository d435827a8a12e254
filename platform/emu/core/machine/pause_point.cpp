#include "core/machine/pause_point.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "core/machine/debug.h"
#include "core/machine/machine.h"

namespace emu {

namespace {

void write_time(int fd, const char* before) {
  char text[40];
  double now = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  int n = std::snprintf(text, sizeof text, "%s%.3f", before, now);
  if (n > 0 && ::write(fd, text, static_cast<std::size_t>(n)) != n) err("pause", "cannot record the time held");
}

}  // namespace

void pause_point(const char* api) {
  std::string base = std::string("/pause_points/") + api;
  const Machine& m = machine();
  if (!m.has(base.c_str())) return;
  std::string arrived = m.get<std::string>((base + "/arrived").c_str(), "");
  std::string release = m.get<std::string>((base + "/release").c_str(), "");
  if (arrived.empty() || release.empty()) m.config_error(base, "\"arrived\" and \"release\" files are needed");

  // Whoever creates the file is the one caller that waits.
  int fd = ::open(arrived.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    if (errno != EEXIST) err("pause", "%s: cannot create %s: %s", api, arrived.c_str(), std::strerror(errno));
    return;
  }
  // When the call was held, in host monotonic milliseconds, each time in a
  // single write: a clock that `clock.fast_while_held` switches reads them.
  write_time(fd, "");
  trace("pause", "%s paused until %s exists", api, release.c_str());

  // A test that never releases would hang its run: give up loudly instead.
  using clock = std::chrono::steady_clock;
  const auto give_up = clock::now() + std::chrono::minutes(2);
  std::error_code ec;
  while (!std::filesystem::exists(release, ec)) {
    if (clock::now() > give_up) {
      err("pause", "%s: %s never appeared; going on", api, release.c_str());
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  write_time(fd, " ");
  ::close(fd);
}

}  // namespace emu
