// The tool's command line: argv in, the run's settings out, with the parse
// errors and the usage text exactly as a user sees them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/settings.h"
#include "tests/unit/cli_test_support.h"

namespace {

const char kUsage[] =
    "\n"
    "-n, --name <name>          set the device name\n"
    "-f, --inf <name>           set the inf name\n"
    "-m, --manufacturer <name>  set the manufacturer name\n"
    "-v, --vid <id>             set the vendor ID (VID, use 0x prefix for hex)\n"
    "-p, --pid <id>             set the product ID (PID, use 0x prefix for hex)\n"
    "-i, --iid <id>             set the interface ID (MI)\n"
    "-t, --type <driver_type>   set the driver to install\n"
    "                           (0=WinUSB, 1=libusb-win32, 2=libusbK, 3=usbser, 4=custom)\n"
    "-w, --wcid                 use a WCID driver instead of a device-specific\n"
    "                           one (WinUSB, libusb-win32 or libusbK only)\n"
    "    --filter               use the libusb-win32 filter driver (requires -t1)\n"
    "    --force                install on a USB hub too (every device behind it stops working)\n"
    "-d, --dest <dir>           set the extraction directory\n"
    "-e, --external <path>      use the external inf specified by <path> as source\n"
    "                           (overrides the internal embedded inf)\n"
    "-x, --extract              extract files only (don't install)\n"
    "-c, --cert <certname>      install certificate <certname> from the\n"
    "                           embedded user files as a trusted publisher\n"
    "    --stealth-cert         installs certificate above without prompting\n"
    "-s, --silent               silent mode\n"
    "-b, --progressbar=[HWND]   display a progress bar during install\n"
    "                           an optional HWND can be specified\n"
    "-o, --timeout              set a timeout (in ms) to wait for any pending installations\n"
    "-l, --log                  set log level (0=debug, 4=none)\n"
    "    --list                 list the USB devices and their drivers (installs nothing)\n"
    "    --json                 print the list as JSON (implies --list)\n"
    "    --restore              give the device (-v, -p, -i) back the driver it had\n"
    "                           before this tool installed one\n"
    "-h, --help                 display usage\n"
    "\n";

// Makes a null pointer comparable and printable. The quotes keep three cases apart: null gives
// (none), an empty text gives "" and a text that reads (none) comes out with quotes around it.
std::string text_or_none(const char* s) { return s != nullptr ? "\"" + std::string(s) + "\"" : "(none)"; }

// Every field of the settings, texts by content.
void expect_same_settings(const cli::settings& want, const cli::settings& got) {
  EXPECT_EQ(got.device.next, want.device.next);
  EXPECT_EQ(got.device.vid, want.device.vid);
  EXPECT_EQ(got.device.pid, want.device.pid);
  EXPECT_EQ(got.device.is_composite, want.device.is_composite);
  EXPECT_EQ(got.device.mi, want.device.mi);
  EXPECT_EQ(text_or_none(got.device.desc), text_or_none(want.device.desc));
  EXPECT_EQ(text_or_none(got.device.driver), text_or_none(want.device.driver));
  EXPECT_EQ(text_or_none(got.device.device_id), text_or_none(want.device.device_id));
  EXPECT_EQ(text_or_none(got.device.hardware_id), text_or_none(want.device.hardware_id));
  EXPECT_EQ(text_or_none(got.device.compatible_id), text_or_none(want.device.compatible_id));
  EXPECT_EQ(text_or_none(got.device.upper_filter), text_or_none(want.device.upper_filter));
  EXPECT_EQ(got.device.driver_version, want.device.driver_version);

  EXPECT_EQ(got.prepare.driver_type, want.prepare.driver_type);
  EXPECT_EQ(text_or_none(got.prepare.vendor_name), text_or_none(want.prepare.vendor_name));
  EXPECT_EQ(text_or_none(got.prepare.interface_guid), text_or_none(want.prepare.interface_guid));
  EXPECT_EQ(got.prepare.skip_cat, want.prepare.skip_cat);
  EXPECT_EQ(got.prepare.skip_signing, want.prepare.skip_signing);
  EXPECT_EQ(text_or_none(got.prepare.cert_subject), text_or_none(want.prepare.cert_subject));
  EXPECT_EQ(got.prepare.use_wcid, want.prepare.use_wcid);
  EXPECT_EQ(got.prepare.external_inf, want.prepare.external_inf);

  EXPECT_EQ(got.install.progress_window, want.install.progress_window);
  EXPECT_EQ(got.install.use_filter_driver, want.install.use_filter_driver);
  EXPECT_EQ(got.install.pending_timeout_ms, want.install.pending_timeout_ms);

  EXPECT_EQ(got.cert.parent_window, want.cert.parent_window);
  EXPECT_EQ(got.cert.no_prompt, want.cert.no_prompt);

  EXPECT_EQ(got.list.all_devices, want.list.all_devices);
  EXPECT_EQ(got.list.include_hubs, want.list.include_hubs);
  EXPECT_EQ(got.list.trim_descriptions, want.list.trim_descriptions);

  EXPECT_EQ(text_or_none(got.dest_dir), text_or_none(want.dest_dir));
  EXPECT_EQ(text_or_none(got.inf_name), text_or_none(want.inf_name));
  EXPECT_EQ(text_or_none(got.cert_name), text_or_none(want.cert_name));
  EXPECT_EQ(got.quiet, want.quiet);
  EXPECT_EQ(got.extract_only, want.extract_only);
  EXPECT_EQ(got.force, want.force);
  EXPECT_EQ(got.log_level, want.log_level);
  EXPECT_EQ(got.list_only, want.list_only);
  EXPECT_EQ(got.json, want.json);
  EXPECT_EQ(got.restore, want.restore);
}

// Takes a signed integer of pointer width, so a negative value fills the upper bits: -2 becomes
// 0xFFFFFFFFFFFFFFFE in a 64-bit build.
void* handle(intptr_t v) { return reinterpret_cast<void*>(v); }

using edit = std::function<void(cli::settings&)>;

struct cli_case {
  const char* name;
  std::vector<std::string> args;
  edit expect;       // applied to the defaults: the settings the parse must leave
  std::string err;   // stderr, exactly
  cli::parse_outcome outcome;  // with any but "run", the usage text on stdout
  // Changes two things the rows show: the parse stops at the first non-option, and an unknown
  // letter is called "illegal" instead of "invalid". The default lets the other rows leave it off.
  bool posixly_correct = false;
};

// Rows that expect the plain defaults name this function, because calling an empty std::function
// would throw.
void no_change(cli::settings&) {}

constexpr cli::parse_outcome RUN = cli::parse_outcome::run;
constexpr cli::parse_outcome HELP = cli::parse_outcome::exit_success;
constexpr cli::parse_outcome INVALID = cli::parse_outcome::exit_invalid;

// Names of things the cases set, so that the table reads as effects.
edit vid(uint16_t v) { return [v](cli::settings& s) { s.device.vid = v; }; }
edit pid(uint16_t v) { return [v](cli::settings& s) { s.device.pid = v; }; }
edit type(int v) { return [v](cli::settings& s) { s.prepare.driver_type = v; }; }
edit log_level(int v) { return [v](cli::settings& s) { s.log_level = v; }; }
edit timeout(uint32_t v) { return [v](cli::settings& s) { s.install.pending_timeout_ms = v; }; }
edit window(intptr_t v) {
  return [v](cli::settings& s) { s.install.progress_window = s.cert.parent_window = handle(v); };
}
edit interface_number(uint8_t v) {
  return [v](cli::settings& s) {
    s.device.is_composite = 1;
    s.device.mi = v;
  };
}
void extract(cli::settings& s) { s.extract_only = 1; }
void list_only(cli::settings& s) { s.list_only = 1; }
void json(cli::settings& s) { s.json = 1; }
void restore(cli::settings& s) { s.restore = 1; }
void silent(cli::settings& s) {
  s.quiet = 1;
  s.log_level = LOG_NONE;
}
edit both(edit a, edit b) {
  return [a, b](cli::settings& s) {
    a(s);
    b(s);
  };
}

const cli_case kCases[] = {
    {"no arguments", {}, no_change, "", RUN},

    // Numbers: as strtol base 0 on a 32-bit long reads them, but whole and
    // within the field; anything else is refused.
    {"vid long with equals", {"--vid=0x1234"}, vid(0x1234), "", RUN},
    {"vid long then value", {"--vid", "0x1234"}, vid(0x1234), "", RUN},
    {"vid short glued", {"-v0x1234"}, vid(0x1234), "", RUN},
    {"vid short then value", {"-v", "0x1234"}, vid(0x1234), "", RUN},
    {"vid decimal", {"-v", "4660"}, vid(0x1234), "", RUN},
    {"vid upper case hex prefix", {"-v", "0X1a2B"}, vid(0x1A2B), "", RUN},
    {"vid octal", {"-v", "010"}, vid(8), "", RUN},
    {"vid leading blanks", {"-v", " \t0x10"}, vid(0x10), "", RUN},
    {"vid largest", {"-v", "0xFFFF"}, vid(0xFFFF), "", RUN},
    {"vid too large", {"-v", "0x12345"}, no_change, "tarn: invalid number for --vid: '0x12345'\n", INVALID},
    {"vid not a number", {"-v", "zzz"}, no_change, "tarn: invalid number for --vid: 'zzz'\n", INVALID},
    {"vid empty", {"--vid="}, no_change, "tarn: invalid number for --vid: ''\n", INVALID},
    {"vid stray character after the digits", {"-v", "12z4"}, no_change,
     "tarn: invalid number for --vid: '12z4'\n", INVALID},
    {"vid trailing blank", {"-v", "12 "}, no_change, "tarn: invalid number for --vid: '12 '\n", INVALID},
    {"vid hex prefix without digits", {"-v", "0x"}, no_change, "tarn: invalid number for --vid: '0x'\n", INVALID},
    {"vid octal with a digit beyond 7", {"-v", "08"}, no_change, "tarn: invalid number for --vid: '08'\n",
     INVALID},
    {"vid has no sign", {"-v", " -5"}, no_change, "tarn: invalid number for --vid: ' -5'\n", INVALID},
    {"vid has no plus sign", {"-v", "+5"}, no_change, "tarn: invalid number for --vid: '+5'\n", INVALID},
    {"vid beyond 32 bits", {"-v", "99999999999"}, no_change, "tarn: invalid number for --vid: '99999999999'\n",
     INVALID},
    {"pid", {"--pid", "0x0001"}, pid(1), "", RUN},
    {"pid too large", {"-p", "65536"}, no_change, "tarn: invalid number for --pid: '65536'\n", INVALID},
    {"type signed", {"-t", "-1"}, type(-1), "", RUN},
    {"type smallest long", {"-t", "-2147483648"}, type(INT32_MIN), "", RUN},
    {"type largest long", {"-t", "+0x7FFFFFFF"}, type(INT32_MAX), "", RUN},
    {"type beyond the 32-bit range", {"-t", "2147483648"}, no_change,
     "tarn: invalid number for --type: '2147483648'\n", INVALID},
    {"type beyond the 32-bit range negative", {"-t", "-0x80000001"}, no_change,
     "tarn: invalid number for --type: '-0x80000001'\n", INVALID},
    {"type out of range passes unchecked", {"--type=7"}, type(7), "", RUN},
    {"log level", {"--log=0x3"}, log_level(3), "", RUN},
    {"log level not a number", {"-l", "debug"}, no_change, "tarn: invalid number for --log: 'debug'\n", INVALID},
    {"interface", {"-i", "3"}, interface_number(3), "", RUN},
    {"interface largest", {"--iid=0xFF"}, interface_number(0xFF), "", RUN},
    {"interface too large", {"--iid=0x1FF"}, no_change, "tarn: invalid number for --iid: '0x1FF'\n", INVALID},
    {"interface zero is still composite", {"-i0"}, interface_number(0), "", RUN},
    {"timeout", {"-o", "1000"}, timeout(1000), "", RUN},
    {"timeout largest", {"--timeout=0xFFFFFFFF"}, timeout(0xFFFFFFFFu), "", RUN},
    {"timeout has no sign", {"-o", "-1"}, no_change, "tarn: invalid number for --timeout: '-1'\n", INVALID},
    {"timeout beyond 32 bits", {"-o", "4294967296"}, no_change,
     "tarn: invalid number for --timeout: '4294967296'\n", INVALID},
    {"options before a bad number have acted", {"-x", "-v", "zzz", "-s"}, extract,
     "tarn: invalid number for --vid: 'zzz'\n", INVALID},

    // Window handles given as numbers: the 32-bit value, sign-extended.
    {"progressbar handle", {"--progressbar=0x1A2B"}, window(0x1A2B), "", RUN},
    {"progressbar zero is none", {"--progressbar=0"}, no_change, "", RUN},
    {"progressbar negative sign-extends", {"--progressbar=-2"}, window(-2), "", RUN},
    {"progressbar abbreviated", {"--prog=42"}, window(42), "", RUN},
    {"progressbar empty value", {"--progressbar="}, no_change, "tarn: invalid number for --progressbar: ''\n",
     INVALID},
    {"progressbar beyond the signed 32-bit range", {"--progressbar=0xFFFFFFFF"}, no_change,
     "tarn: invalid number for --progressbar: '0xFFFFFFFF'\n", INVALID},

    // Every option's effect.
    {"all long options",
     {"--name=Dev", "--inf", "a.inf", "--manufacturer", "Acme", "--filter", "--wcid", "--dest", "out",
      "--cert", "c.cer", "--extract", "--stealth-cert"},
     [](cli::settings& s) {
       // The cast is needed because the field is a plain char pointer. The literal is only read by
       // the comparison and must not be written through.
       s.device.desc = const_cast<char*>("Dev");
       s.inf_name = "a.inf";
       s.prepare.vendor_name = const_cast<char*>("Acme");
       s.install.use_filter_driver = 1;
       s.prepare.use_wcid = 1;
       s.dest_dir = "out";
       s.cert_name = "c.cer";
       s.extract_only = 1;
       s.cert.no_prompt = 1;
     },
     "", RUN},
    {"all short options",
     {"-nDev", "-f", "a.inf", "-m", "Acme", "-w", "-d", "out", "-c", "c.cer", "-x", "-s"},
     [](cli::settings& s) {
       s.device.desc = const_cast<char*>("Dev");
       s.inf_name = "a.inf";
       s.prepare.vendor_name = const_cast<char*>("Acme");
       s.prepare.use_wcid = 1;
       s.dest_dir = "out";
       s.cert_name = "c.cer";
       // Accounts for -s, which brings the log level along with the quiet flag. The long-option
       // row above has no --silent, so its log level stays at the default.
       silent(s);
       s.extract_only = 1;
     },
     "", RUN},
    {"external sets the name and the flag", {"-e", "my.inf"},
     [](cli::settings& s) {
       s.inf_name = "my.inf";
       s.prepare.external_inf = 1;
     },
     "", RUN},
    {"inf after external keeps the flag", {"-e", "a.inf", "-f", "b.inf"},
     [](cli::settings& s) {
       s.inf_name = "b.inf";
       s.prepare.external_inf = 1;
     },
     "", RUN},
    {"external after inf wins", {"--inf=b.inf", "--external=a.inf"},
     [](cli::settings& s) {
       // Both options write the same name field, and the one that comes last decides it.
       s.inf_name = "a.inf";
       s.prepare.external_inf = 1;
     },
     "", RUN},
    {"silent then log", {"-s", "-l", "0"}, both(silent, log_level(0)), "", RUN},
    {"log then silent", {"-l", "0", "-s"}, silent, "", RUN},
    {"later option wins", {"-v1", "-v", "2"}, vid(2), "", RUN},
    {"a required value is taken whatever it looks like", {"--name", "-s"},
     [](cli::settings& s) { s.device.desc = const_cast<char*>("-s"); }, "", RUN},
    {"a short option's value likewise", {"-n", "-s"},
     [](cli::settings& s) { s.device.desc = const_cast<char*>("-s"); }, "", RUN},
    {"a number's value likewise", {"-v", "-s"}, no_change, "tarn: invalid number for --vid: '-s'\n", INVALID},

    // Clusters.
    {"cluster ending in a glued value", {"-st1"}, both(silent, type(1)), "", RUN},
    {"cluster with a hex value", {"-xv0x12"}, both(extract, vid(0x12)), "", RUN},
    {"cluster ending in a separate value", {"-xt", "2"}, both(extract, type(2)), "", RUN},

    // Abbreviations.
    {"unique prefix extr", {"--extr"}, extract, "", RUN},
    {"unique prefix st", {"--st"}, [](cli::settings& s) { s.cert.no_prompt = 1; }, "", RUN},
    {"unique prefix fi", {"--fi"}, [](cli::settings& s) { s.install.use_filter_driver = 1; }, "", RUN},
    {"unique prefix fo", {"--fo"}, [](cli::settings& s) { s.force = 1; }, "", RUN},
    {"list", {"--list"}, list_only, "", RUN},
    {"list as JSON, either order", {"--json", "--list"}, both(json, list_only), "", RUN},
    {"restore of an interface", {"--restore", "-v", "0x046D", "-p", "0xC52B", "-i", "0"},
     both(restore, both(vid(0x046D), both(pid(0xC52B), interface_number(0)))), "", RUN},
    {"unique prefix res", {"--res"}, restore, "", RUN},
    {"unique prefix with a value", {"--man=Acme"},
     [](cli::settings& s) { s.prepare.vendor_name = const_cast<char*>("Acme"); }, "", RUN},
    {"ambiguous ext", {"--ext"}, no_change, "tarn: option `--ext' is ambiguous\n", INVALID},
    {"ambiguous s", {"--s"}, no_change, "tarn: option `--s' is ambiguous\n", INVALID},
    {"ambiguous e", {"--e"}, no_change, "tarn: option `--e' is ambiguous\n", INVALID},
    {"ambiguous p", {"--p"}, no_change, "tarn: option `--p' is ambiguous\n", INVALID},
    {"ambiguous i", {"--i"}, no_change, "tarn: option `--i' is ambiguous\n", INVALID},
    {"ambiguous t", {"--t"}, no_change, "tarn: option `--t' is ambiguous\n", INVALID},
    {"ambiguous f", {"--f"}, no_change, "tarn: option `--f' is ambiguous\n", INVALID},
    {"ambiguous shows the whole argument", {"--ext=x.inf"}, no_change,
     "tarn: option `--ext=x.inf' is ambiguous\n", INVALID},

    // Errors: the message on stderr, the usage, exit with TARN_ERR_INVALID_PARAM.
    {"unrecognized", {"--bogus"}, no_change, "tarn: unrecognized option `--bogus'\n", INVALID},
    {"unrecognized with a value", {"--bogus=1"}, no_change, "tarn: unrecognized option `--bogus=1'\n", INVALID},
    {"no argument allowed", {"--silent=1"}, no_change,
     "tarn: option `--silent' doesn't allow an argument\n", INVALID},
    {"no argument allowed names the table name", {"--sil=1"}, no_change,
     "tarn: option `--silent' doesn't allow an argument\n", INVALID},
    {"long value missing", {"--vid"}, no_change, "tarn: option `--vid' requires an argument\n", INVALID},
    {"long value missing as typed", {"--vi"}, no_change, "tarn: option `--vi' requires an argument\n", INVALID},
    {"short value missing", {"-v"}, no_change, "tarn: option requires an argument -- v\n", INVALID},
    {"short value missing after a cluster", {"-xv"}, extract, "tarn: option requires an argument -- v\n",
     INVALID},
    {"invalid letter", {"-z"}, no_change, "tarn: invalid option -- z\n", INVALID},
    {"colon is no option", {"-:"}, no_change, "tarn: invalid option -- :\n", INVALID},
    {"options before the error have acted", {"-x", "-z", "-s"}, extract, "tarn: invalid option -- z\n", INVALID},
    {"illegal letter with POSIXLY_CORRECT", {"-z"}, no_change, "tarn: illegal option -- z\n", INVALID, true},
    {"help", {"-h"}, no_change, "", HELP},
    {"long help", {"--help"}, no_change, "", HELP},
    {"help abbreviated", {"--he"}, no_change, "", HELP},
    {"help ends the parse", {"-h", "-x"}, no_change, "", HELP},

    // Non-options.
    {"non-options anywhere are ignored", {"foo", "-x", "bar", "-v", "5", "baz"}, both(extract, vid(5)), "",
     RUN},
    {"a lone dash is a non-option", {"-", "-x"}, extract, "", RUN},
    {"double dash ends the options", {"-x", "--", "-s"}, extract, "", RUN},
    {"POSIXLY_CORRECT stops at the first non-option", {"-x", "foo", "-s"}, extract, "", RUN, true},
    {"POSIXLY_CORRECT with a non-option first", {"foo", "-x"}, no_change, "", RUN, true},
};

// Each row becomes a test of its own, so a failure names the row and does not hide the rows after
// it.
class CommandLineTable : public ::testing::TestWithParam<cli_case> {};

TEST_P(CommandLineTable, SettingsMessagesAndUsage) {
  const cli_case& c = GetParam();
  cli_test::PosixlyCorrect env(c.posixly_correct);
  cli_test::Argv args(c.args);
  cli_test::reset_parser();
  cli::settings got = cli::default_settings();

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  cli::parse_outcome outcome = cli::parse_command_line(got, args.argc(), args.argv());
  std::fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();

  cli::settings want = cli::default_settings();
  c.expect(want);
  expect_same_settings(want, got);
  EXPECT_EQ(err, c.err);
  EXPECT_EQ(outcome, c.outcome);
  EXPECT_EQ(out, c.outcome == RUN ? "" : kUsage);
}

// Turns the row's description into a test name, where letters, digits and underscores are allowed:
// "vid long with equals" becomes vid_long_with_equals. Names must stay unique after this, so two
// descriptions may not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<cli_case>& param_info) {
                           std::string n;
                           // The cast matters for characters outside ASCII, because isalnum is
                           // undefined for a negative char other than EOF.
                           for (const char* p = param_info.param.name; *p; p++)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

TEST(CommandLine, DefaultsAreThoseOfARunWithoutOptions) {
  cli::settings s = cli::default_settings();
  EXPECT_EQ(s.device.vid, 0x045E);
  EXPECT_EQ(s.device.pid, 0x0289);
  EXPECT_EQ(s.device.is_composite, 0);
  EXPECT_EQ(s.device.mi, 0);
  EXPECT_STREQ(s.device.desc, "Microsoft XBox Controller Type S");
  EXPECT_EQ(s.device.device_id, nullptr);
  EXPECT_EQ(s.device.hardware_id, nullptr);
  EXPECT_EQ(s.prepare.driver_type, TARN_DRIVER_WINUSB);
  EXPECT_EQ(s.prepare.vendor_name, nullptr);
  EXPECT_EQ(s.prepare.external_inf, 0);
  EXPECT_EQ(s.install.progress_window, nullptr);
  EXPECT_EQ(s.install.pending_timeout_ms, 0u);
  EXPECT_EQ(s.cert.parent_window, nullptr);
  EXPECT_EQ(s.cert.no_prompt, 0);
  EXPECT_EQ(s.list.all_devices, 1);
  EXPECT_EQ(s.list.include_hubs, 1);
  EXPECT_EQ(s.list.trim_descriptions, 1);
  EXPECT_STREQ(s.dest_dir, "usb_driver");
  EXPECT_STREQ(s.inf_name, "usb_device.inf");
  EXPECT_EQ(s.cert_name, nullptr);
  EXPECT_EQ(s.quiet, 0);
  EXPECT_EQ(s.extract_only, 0);
  EXPECT_EQ(s.force, 0);
  EXPECT_EQ(s.log_level, LOG_WARNING);
}

// The settings keep pointers into the arguments instead of copies, so a caller must keep argv
// alive and unchanged for as long as it uses them. The table compares contents and would not
// notice a copy; this test compares addresses.
TEST(CommandLine, TextsAreTheCommandLinesOwn) {
  cli_test::PosixlyCorrect env(false);
  // Covers the forms a value can take: a separate argument, after an equals sign, and glued to a
  // short option. One entry precedes this list in argv, so "-n" has index 1 and "Dev" index 2.
  cli_test::Argv args({"-n", "Dev", "--dest=out", "-cc.cer", "-e", "x.inf", "-m", "Acme"});
  cli_test::reset_parser();
  cli::settings s = cli::default_settings();
  // ASSERT, because the addresses below mean nothing if the parse stopped early.
  ASSERT_EQ(cli::parse_command_line(s, args.argc(), args.argv()), cli::parse_outcome::run);
  // EXPECT_EQ on char pointers compares addresses here on purpose; EXPECT_STREQ would also accept
  // a copy.
  EXPECT_EQ(s.device.desc, args.original(2));
  // Skips the 7 characters of "--dest=" to reach "out" within the same argument.
  EXPECT_EQ(s.dest_dir, args.original(3) + 7);
  // Skips the 2 characters of "-c"; the second c of "-cc.cer" already belongs to the file name.
  EXPECT_EQ(s.cert_name, args.original(4) + 2);
  // The value of -e is stored as the inf name, the same field that -f sets.
  EXPECT_EQ(s.inf_name, args.original(6));
  EXPECT_EQ(s.prepare.vendor_name, args.original(8));
}

}  // namespace
