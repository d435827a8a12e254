#include "cli/command_line.h"

#include <cstdint>
#include <cstdio>

#include "cli/number.h"
#include "platform/win32.h"

namespace cli {

// A colon marks a letter that needs a value. b has none, so a handle goes in as
// --progressbar=1234; in "-b 1234" the number is left over as a non-option.
const char short_options[] = "bc:d:e:f:hi:l:m:n:o:p:st:v:wx";

// Table order is match order for abbreviations.
const long_option long_options[] = {
    {"name", ARG_REQUIRED, nullptr, 'n'},
    {"inf", ARG_REQUIRED, nullptr, 'f'},
    {"manufacturer", ARG_REQUIRED, nullptr, 'm'},
    {"vid", ARG_REQUIRED, nullptr, 'v'},
    {"pid", ARG_REQUIRED, nullptr, 'p'},
    {"iid", ARG_REQUIRED, nullptr, 'i'},
    {"type", ARG_REQUIRED, nullptr, 't'},
    {"filter", ARG_NONE, nullptr, 2},
    {"wcid", ARG_NONE, nullptr, 'w'},
    {"dest", ARG_REQUIRED, nullptr, 'd'},
    {"cert", ARG_REQUIRED, nullptr, 'c'},
    {"extract", ARG_NONE, nullptr, 'x'},
    {"silent", ARG_NONE, nullptr, 's'},
    {"stealth-cert", ARG_NONE, nullptr, 1},
    {"progressbar", ARG_OPTIONAL, nullptr, 'b'},
    {"log", ARG_REQUIRED, nullptr, 'l'},
    {"timeout", ARG_REQUIRED, nullptr, 'o'},
    {"external", ARG_REQUIRED, nullptr, 'e'},
    {"help", ARG_NONE, nullptr, 'h'},
    {"force", ARG_NONE, nullptr, 3},
    {"list", ARG_NONE, nullptr, 10},
    {"json", ARG_NONE, nullptr, 11},
    {"restore", ARG_NONE, nullptr, 12},
    {nullptr, 0, nullptr, 0},
};

void print_usage() {
  std::printf("\n");
  std::printf("-n, --name <name>          set the device name\n");
  std::printf("-f, --inf <name>           set the inf name\n");
  std::printf("-m, --manufacturer <name>  set the manufacturer name\n");
  std::printf("-v, --vid <id>             set the vendor ID (VID, use 0x prefix for hex)\n");
  std::printf("-p, --pid <id>             set the product ID (PID, use 0x prefix for hex)\n");
  std::printf("-i, --iid <id>             set the interface ID (MI)\n");
  std::printf("-t, --type <driver_type>   set the driver to install\n");
  std::printf("                           (0=WinUSB, 1=libusb-win32, 2=libusbK, 3=usbser, 4=custom)\n");
  std::printf("-w, --wcid                 use a WCID driver instead of a device-specific\n");
  std::printf("                           one (WinUSB, libusb-win32 or libusbK only)\n");
  std::printf("    --filter               use the libusb-win32 filter driver (requires -t1)\n");
  std::printf("    --force                install on a USB hub too (every device behind it stops working)\n");
  std::printf("-d, --dest <dir>           set the extraction directory\n");
  std::printf("-e, --external <path>      use the external inf specified by <path> as source\n");
  std::printf("                           (overrides the internal embedded inf)\n");
  std::printf("-x, --extract              extract files only (don't install)\n");
  std::printf("-c, --cert <certname>      install certificate <certname> from the\n");
  std::printf("                           embedded user files as a trusted publisher\n");
  std::printf("    --stealth-cert         installs certificate above without prompting\n");
  std::printf("-s, --silent               silent mode\n");
  std::printf("-b, --progressbar=[HWND]   display a progress bar during install\n");
  std::printf("                           an optional HWND can be specified\n");
  std::printf("-o, --timeout              set a timeout (in ms) to wait for any pending installations\n");
  std::printf("-l, --log                  set log level (0=debug, 4=none)\n");
  std::printf("    --list                 list the USB devices and their drivers (installs nothing)\n");
  std::printf("    --json                 print the list as JSON (implies --list)\n");
  std::printf("    --restore              give the device (-v, -p, -i) back the driver it had\n");
  std::printf("                           before this tool installed one\n");
  std::printf("-h, --help                 display usage\n");
  std::printf("\n");
}

namespace {

// After a parse error's message: the usage text, and the run ends as one
// given wrong input.
parse_outcome parse_failed() {
  print_usage();
  return parse_outcome::exit_invalid;
}

}  // namespace

void* find_console_window() {
  // Starts empty so that the restore below has a terminated string even when the title can't be
  // read.
  char saved_title[128] = "";
  char unique_title[128];

  GetConsoleTitleA(saved_title, static_cast<DWORD>(sizeof(saved_title)));
  // Tick count 51234 in process 880 gives "51234/880"; the process ID keeps two runs started at
  // the same tick apart.
  wsprintfA(unique_title, "%d/%d", static_cast<int>(GetTickCount()),
            static_cast<int>(GetCurrentProcessId()));
  SetConsoleTitleA(unique_title);
  // Give the window manager time to see the new title.
  Sleep(40);
  // The null class name lets a window of any class match, so the title alone decides.
  HWND window = FindWindowA(nullptr, unique_title);
  SetConsoleTitleA(saved_title);
  return window;
}

namespace {

// The value of option `name` as a number of `field`; false, with the message
// on standard error, when it is none.
bool take_number(const char* name, const char* text, const number_field& field, int64_t* value) {
  if (read_number(text, field, value)) return true;
  std::fprintf(stderr, "tarn: invalid number for --%s: '%s'\n", name, text);
  return false;
}

}  // namespace

parse_outcome parse_command_line(settings& s, int argc, char** argv) {
  int c;
  while ((c = next_option(argc, argv, short_options, long_options, nullptr)) != -1) {
    char* value = opt_state.value;
    int64_t n = 0;
    switch (c) {
      case 1:
        s.cert.no_prompt = 1;
        break;
      case 2:
        s.install.use_filter_driver = 1;
        break;
      case 3:
        s.force = 1;
        break;
      case 10:
        s.list_only = 1;
        break;
      case 11:
        s.json = 1;
        break;
      case 12:
        s.restore = 1;
        break;
      case 'b': {
        // A handle given as a number is a 32-bit value, sign-extended.
        if (value != nullptr && !take_number("progressbar", value, s32_field, &n)) return parse_failed();
        void* window = value != nullptr ? reinterpret_cast<void*>(static_cast<intptr_t>(n)) : find_console_window();
        s.install.progress_window = window;
        s.cert.parent_window = window;
        break;
      }
      case 'c':
        s.cert_name = value;
        break;
      case 'd':
        s.dest_dir = value;
        break;
      case 'e':
        s.inf_name = value;
        s.prepare.external_inf = 1;
        break;
      case 'f':
        s.inf_name = value;
        break;
      case 'i':
        if (!take_number("iid", value, u8_field, &n)) return parse_failed();
        s.device.is_composite = 1;
        s.device.mi = static_cast<uint8_t>(n);
        break;
      case 'l':
        if (!take_number("log", value, s32_field, &n)) return parse_failed();
        s.log_level = static_cast<int>(n);
        break;
      case 'm':
        s.prepare.vendor_name = value;
        break;
      case 'n':
        s.device.desc = value;
        break;
      case 'o':
        if (!take_number("timeout", value, u32_field, &n)) return parse_failed();
        s.install.pending_timeout_ms = static_cast<uint32_t>(n);
        break;
      case 'p':
        if (!take_number("pid", value, u16_field, &n)) return parse_failed();
        s.device.pid = static_cast<uint16_t>(n);
        break;
      case 's':
        s.quiet = 1;
        s.log_level = LOG_NONE;
        break;
      case 't':
        if (!take_number("type", value, s32_field, &n)) return parse_failed();
        s.prepare.driver_type = static_cast<int>(n);
        break;
      case 'v':
        if (!take_number("vid", value, u16_field, &n)) return parse_failed();
        s.device.vid = static_cast<uint16_t>(n);
        break;
      case 'w':
        s.prepare.use_wcid = 1;
        break;
      case 'x':
        s.extract_only = 1;
        break;
      case 'h':
        print_usage();
        return parse_outcome::exit_success;
      default:
        return parse_failed();
    }
  }
  return parse_outcome::run;
}

}  // namespace cli
