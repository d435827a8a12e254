#include "core/processes/desktop.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <system_error>

#include <unistd.h>

#include <winuser.h>

#include "core/machine/clock.h"
#include "core/machine/machine.h"
#include "core/processes/console.h"

namespace emu {

namespace {

namespace fs = std::filesystem;

HWND fixed_handle(std::uintptr_t value) { return reinterpret_cast<HWND>(value); }
const HWND console_hwnd = fixed_handle(0x000100A2);
const HWND prompt_hwnd = fixed_handle(0x000100B4);

// Processes that own the foreign windows: the console host and consent.exe.
constexpr DWORD console_host_pid = 0x1F4C;
constexpr DWORD prompt_pid = 0x2A30;

fs::path state_file(const char* name) { return machine().state_dir("desktop") / name; }

// State files are replaced whole, so a reader never sees half of one.
void write_desktop_state(const char* name, const std::string& text) {
  fs::path target = state_file(name);
  fs::path temp = target;
  temp += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
}

bool read_desktop_state(const char* name, std::string* text) {
  std::ifstream in(state_file(name), std::ios::binary);
  if (!in) return false;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void remove_state(const char* name) {
  std::error_code ec;
  fs::remove(state_file(name), ec);
}

// The prompt file holds the machine-clock time at which it closes (0: open
// until closed). The prompt is a process of its own: its time is the
// machine's, whatever the speed of the program that looks. The configured prompt is opened once per machine.
bool prompt_open() {
  const Machine& m = machine();
  if (m.get<bool>("/desktop/security_prompt/open", false)) {
    std::string ignored;
    if (!read_desktop_state("configured_prompt_shown", &ignored)) {
      write_desktop_state("configured_prompt_shown", "1");
      long long after = m.get<long long>("/desktop/security_prompt/close_after_ms", -1);
      write_desktop_state("security_prompt",
                          std::to_string(after < 0 ? 0 : machine_clock_ms() + static_cast<std::uint64_t>(after)));
    }
  }
  std::string text;
  if (!read_desktop_state("security_prompt", &text)) return false;
  std::uint64_t closes = std::strtoull(text.c_str(), nullptr, 10);
  if (closes && machine_clock_ms() >= closes) {
    remove_state("security_prompt");
    return false;
  }
  return true;
}

RECT rect_of(const char* pointer, RECT fallback) {
  auto v = machine().get<std::vector<long>>(pointer, {});
  if (v.size() != 4) return fallback;
  return RECT{static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[2]), static_cast<LONG>(v[3])};
}

}  // namespace

RECT non_client_insets(DWORD style, DWORD ex_style) {
  (void)ex_style;
  // Windows 10's metrics at 96 dpi: an 8-pixel sizing frame (4 + 4 padded),
  // a 3-pixel dialog frame, a 1-pixel border, a 23-pixel caption.
  LONG frame = 0;
  if (style & WS_THICKFRAME) frame = 8;
  else if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_DLGFRAME)) frame = 3;
  else if (style & WS_BORDER) frame = 1;
  LONG caption = (style & WS_CAPTION) == WS_CAPTION ? 23 : 0;
  return RECT{frame, frame + caption, frame, frame};
}

std::vector<ForeignWindow> foreign_windows() {
  std::vector<ForeignWindow> windows;
  const Machine& m = machine();
  if (prompt_open()) {
    windows.push_back({prompt_hwnd, "#32770", "Windows Security", 0x94C80000, 0x00000101,
                       rect_of("/desktop/security_prompt/rect", RECT{560, 300, 1016, 560}), true, prompt_pid,
                       prompt_pid + 4});
  }
  if (m.get<bool>("/console/window", false)) {
    std::string disabled;
    windows.push_back({console_hwnd, "ConsoleWindowClass", console_title(), 0x10CF0000, 0x00000100,
                       rect_of("/console/rect", RECT{120, 80, 1113, 599}),
                       !read_desktop_state("console_disabled", &disabled),
                       console_host_pid, console_host_pid + 4});
  }
  return windows;
}

bool find_foreign_window(HWND hwnd, ForeignWindow* out) {
  for (const ForeignWindow& w : foreign_windows()) {
    if (w.hwnd != hwnd) continue;
    *out = w;
    return true;
  }
  return false;
}

void set_foreign_window_enabled(HWND hwnd, bool enabled) {
  if (hwnd != console_hwnd) return;  // the prompt stays enabled: its own process owns it
  if (enabled) remove_state("console_disabled");
  else write_desktop_state("console_disabled", "1");
}

HWND open_security_prompt() {
  if (!prompt_open()) write_desktop_state("security_prompt", "0");
  return prompt_hwnd;
}

void close_security_prompt() { remove_state("security_prompt"); }

}  // namespace emu
