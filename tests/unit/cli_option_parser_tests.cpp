// The option parser on its own, with the tool's option table: what each call
// returns, how argv ends up permuted and where the index is left.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/option_parser.h"
#include "tests/unit/cli_test_support.h"

namespace {

// One return of next_option together with the value it left behind. The value is held as a string,
// so cases compare by content and not by address, and nullopt keeps "no value" apart from an empty
// one: "--name=" gives {'n', ""}, while "-s" gives {'s', nullopt}.
struct step {
  int ret;
  std::optional<std::string> value;  // nullopt: no value
};

// Lets EXPECT_EQ compare two vectors of steps, since std::vector's own comparison needs an == for
// its elements.
bool operator==(const step& a, const step& b) { return a.ret == b.ret && a.value == b.value; }

// GoogleTest picks this up by argument-dependent lookup when a comparison fails. A return that is
// a printable character shows quoted, as in 'v' "1"; others, such as the 1 and 2 of long options
// without a letter, show as numbers.
void PrintTo(const step& s, std::ostream* os) {
  if (s.ret > ' ' && s.ret < 127) *os << "'" << static_cast<char>(s.ret) << "'";
  else *os << s.ret;
  *os << (s.value ? " \"" + *s.value + "\"" : std::string(" (none)"));
}

// One row of the table test. final_index counts argv[0] while final_args leaves it out, so the
// first left-over argument is final_args[final_index - 1]. With {"-s", "-v", "1", "a", "b", "c"}
// and index 4 that is "a". When nothing is left over, the index is one past the end.
struct parser_case {
  const char* name;
  std::vector<std::string> args;
  // True makes the parse stop at the first non-option; false lets it permute argv and go on.
  bool posixly_correct;
  std::vector<step> steps;               // the returns before the final -1
  std::vector<std::string> final_args;   // argv after the parse (without argv[0])
  int final_index;                       // next_index after the final -1
  std::string err;                       // everything written on stderr
};

// Each row lists the arguments, the environment, the returns, the final order, the final index and
// the error text. In the double dash row, "-s" and "--" move ahead of "a" and the parse ends there
// with index 3. The "-x" behind the dashes stays where it is relative to "b" and is left over as a
// plain argument, so it does not appear among the steps.
const parser_case kParserCases[] = {
    {"no arguments", {}, false, {}, {}, 1, ""},
    {"only non-options", {"a", "b"}, false, {}, {"a", "b"}, 1, ""},
    {"non-options move behind the options",
     {"a", "-s", "b", "-v", "1", "c"},
     false,
     {{'s', std::nullopt}, {'v', "1"}},
     {"-s", "-v", "1", "a", "b", "c"},
     4,
     ""},
    {"blocks of different sizes keep their order",
     {"a", "b", "-s", "c", "-x", "d", "e", "-w"},
     false,
     {{'s', std::nullopt}, {'x', std::nullopt}, {'w', std::nullopt}},
     {"-s", "-x", "-w", "a", "b", "c", "d", "e"},
     4,
     ""},
    {"a lone dash is a non-option", {"-", "-s"}, false, {{'s', std::nullopt}}, {"-s", "-"}, 2, ""},
    {"double dash ends the options, its block moves too",
     {"a", "-s", "--", "-x", "b"},
     false,
     {{'s', std::nullopt}},
     {"-s", "--", "a", "-x", "b"},
     3,
     ""},
    {"double dash first", {"--", "-s"}, false, {}, {"--", "-s"}, 2, ""},
    {"double dash last", {"-s", "--"}, false, {{'s', std::nullopt}}, {"-s", "--"}, 3, ""},
    {"require order stops at the first non-option",
     {"-s", "a", "-x"},
     true,
     {{'s', std::nullopt}},
     {"-s", "a", "-x"},
     2,
     ""},
    {"require order with a non-option first", {"a", "-s"}, true, {}, {"a", "-s"}, 1, ""},
    {"cluster with a glued value", {"-st1"}, false, {{'s', std::nullopt}, {'t', "1"}}, {"-st1"}, 2, ""},
    {"required value is the next argument whatever it is",
     {"-v", "-s", "--name", "--vid"},
     false,
     {{'v', "-s"}, {'n', "--vid"}},
     {"-v", "-s", "--name", "--vid"},
     5,
     ""},
    {"empty value after an equals sign", {"--name="}, false, {{'n', ""}}, {"--name="}, 2, ""},
    {"optional value only with an equals sign",
     {"--progressbar", "0x10", "--progressbar=0x20"},
     false,
     {{'b', std::nullopt}, {'b', "0x20"}},
     {"--progressbar", "--progressbar=0x20", "0x10"},
     3,
     ""},
    {"values that are not options' own", {"--stealth-cert", "--filter"}, false,
     {{1, std::nullopt}, {2, std::nullopt}}, {"--stealth-cert", "--filter"}, 3, ""},
    {"the parse goes on after an error inside a cluster",
     {"-zs"},
     false,
     {{'?', std::nullopt}, {'s', std::nullopt}},
     {"-zs"},
     2,
     "tarn: invalid option -- z\n"},
    {"a missing value consumes the option", {"-s", "--vid"}, false,
     {{'s', std::nullopt}, {'?', std::nullopt}}, {"-s", "--vid"}, 3,
     "tarn: option `--vid' requires an argument\n"},
    {"three dashes are a long option named by the rest", {"---s"}, false, {{'?', std::nullopt}},
     {"---s"}, 2, "tarn: unrecognized option `---s'\n"},
    {"an empty long name matches every name", {"--=1"}, false, {{'?', std::nullopt}}, {"--=1"}, 2,
     "tarn: option `--=1' is ambiguous\n"},
};

class ParserTable : public ::testing::TestWithParam<parser_case> {};

// Runs one row to its end and then compares four things: the returns, the order of argv, the index
// and the text on stderr. A row thus pins the side effects of a parse as well as its return
// values.
TEST_P(ParserTable, ReturnsPermutesAndStops) {
  const parser_case& c = GetParam();
  // This has to stand before the first next_option call, because the parser settles its ordering
  // mode when a parse starts.
  cli_test::PosixlyCorrect env(c.posixly_correct);
  // The parser permutes the pointers inside this object, so the row itself stays unchanged and can
  // serve for the comparison below.
  cli_test::Argv args(c.args);
  cli_test::reset_parser();

  std::vector<step> got;
  ::testing::internal::CaptureStderr();
  // The bound turns a parser that fails to reach -1 into a failed comparison instead of an endless
  // loop. It must stay larger than the longest list of steps in the table.
  for (int guard = 0; guard < 32; guard++) {
    int r = cli::next_option(args.argc(), args.argv(), cli::short_options, cli::long_options, nullptr);
    if (r == -1) break;
    // The value is copied right after the call, since opt_state is shared by successive calls. The
    // null check comes first because a std::string must not be built from a null pointer.
    got.push_back({r, cli::opt_state.value ? std::optional<std::string>(cli::opt_state.value)
                                           : std::nullopt});
  }
  std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(got, c.steps);
  EXPECT_EQ(args.current(), c.final_args);
  EXPECT_EQ(cli::opt_state.next_index, c.final_index);
  EXPECT_EQ(err, c.err);
}

// GoogleTest accepts only letters, digits and underscores in these names, so other characters
// become underscores: "a lone dash is a non-option" turns into a_lone_dash_is_a_non_option. Names
// must also be unique after this step, so two rows may not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Cases, ParserTable, ::testing::ValuesIn(kParserCases),
                         [](const ::testing::TestParamInfo<parser_case>& param_info) {
                           std::string n;
                           for (const char* p = param_info.param.name; *p; p++)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// Compares addresses and not text: a value is a pointer into the caller's argument, not a copy,
// and so lives as long as that argument does.
TEST(OptionParser, ValuesPointIntoArgv) {
  cli_test::PosixlyCorrect env(false);
  cli_test::Argv args({"-t", "1", "-v0x12", "--name=dev"});
  cli_test::reset_parser();
  char** argv = args.argv();

  ASSERT_EQ(cli::next_option(args.argc(), argv, cli::short_options, cli::long_options, nullptr), 't');
  EXPECT_EQ(cli::opt_state.value, args.original(2));
  ASSERT_EQ(cli::next_option(args.argc(), argv, cli::short_options, cli::long_options, nullptr), 'v');
  // Two characters in, behind "-v", which leaves "0x12".
  EXPECT_EQ(cli::opt_state.value, args.original(3) + 2);
  ASSERT_EQ(cli::next_option(args.argc(), argv, cli::short_options, cli::long_options, nullptr), 'n');
  // Seven characters in, behind "--name=", which leaves "dev".
  EXPECT_EQ(cli::opt_state.value, args.original(4) + 7);
}

// The out parameter receives the position in cli::long_options, also for an abbreviated name such
// as "--extr". The expected 11 and 18 depend on the order of that table, so adding or moving an
// entry ahead of them changes these numbers.
TEST(OptionParser, ReportsTheTableIndexOfALongOption) {
  cli_test::PosixlyCorrect env(false);
  cli_test::Argv args({"--extr", "--help"});
  cli_test::reset_parser();
  int index = -1;
  EXPECT_EQ(cli::next_option(args.argc(), args.argv(), cli::short_options, cli::long_options, &index), 'x');
  EXPECT_EQ(index, 11);
  EXPECT_EQ(cli::next_option(args.argc(), args.argv(), cli::short_options, cli::long_options, &index), 'h');
  EXPECT_EQ(index, 18);
}

// With a flag pointer in its entry, a long option writes its last field, here 7, through that
// pointer and the call returns 0. "--qu" is enough because no other entry starts that way. The
// entry with the null name ends the table.
TEST(OptionParser, StoresIntoAFlagInsteadOfReturning) {
  cli_test::PosixlyCorrect env(false);
  int flag = 0;
  const cli::long_option table[] = {{"quiet", cli::ARG_NONE, &flag, 7}, {nullptr, 0, nullptr, 0}};
  cli_test::Argv args({"--qu"});
  cli_test::reset_parser();
  EXPECT_EQ(cli::next_option(args.argc(), args.argv(), "", table, nullptr), 0);
  EXPECT_EQ(flag, 7);
}

// "--col" fits both entries, but they agree in argument kind, flag and return value, so the choice
// makes no difference. The first match wins, which is why the index is 0.
TEST(OptionParser, PrefixesOfOptionsThatActAlikeAreNotAmbiguous) {
  cli_test::PosixlyCorrect env(false);
  const cli::long_option table[] = {{"colour", cli::ARG_NONE, nullptr, 'c'},
                                    {"color", cli::ARG_NONE, nullptr, 'c'},
                                    {nullptr, 0, nullptr, 0}};
  cli_test::Argv args({"--col"});
  cli_test::reset_parser();
  int index = -1;
  EXPECT_EQ(cli::next_option(args.argc(), args.argv(), "", table, &index), 'c');
  EXPECT_EQ(index, 0);
}

TEST(OptionParser, IndexZeroStartsANewParseEvenMidCluster) {
  cli_test::PosixlyCorrect env(false);
  cli_test::Argv first({"-sx"});
  cli_test::reset_parser();
  ASSERT_EQ(cli::next_option(first.argc(), first.argv(), cli::short_options, cli::long_options, nullptr), 's');

  // The cluster "-sx" is half done; a new parse must not carry its 'x' over.
  cli_test::Argv second({"a", "-w"});
  // Set by hand in the middle of the first parse. The remaining 'x' must be dropped, so the next
  // return is 'w' from the second argv. "-w" then moves ahead of "a" and the parse ends at index
  // 2, on "a".
  cli::opt_state.next_index = 0;
  EXPECT_EQ(cli::next_option(second.argc(), second.argv(), cli::short_options, cli::long_options, nullptr), 'w');
  EXPECT_EQ(cli::next_option(second.argc(), second.argv(), cli::short_options, cli::long_options, nullptr), -1);
  EXPECT_EQ(second.current(), (std::vector<std::string>{"-w", "a"}));
  EXPECT_EQ(cli::opt_state.next_index, 2);
}

TEST(OptionParser, OrderingIsChosenWhenTheParseStarts) {
  cli_test::Argv args({"-s", "a", "-x"});
  {
    // Lives only until the closing brace, so the parse starts in permuting mode and the variable
    // is changed while that parse is still under way.
    cli_test::PosixlyCorrect env(false);
    cli_test::reset_parser();
    ASSERT_EQ(cli::next_option(args.argc(), args.argv(), cli::short_options, cli::long_options, nullptr), 's');
  }
  // Set after the start: this parse keeps permuting.
  cli_test::PosixlyCorrect env(true);
  // Reaching 'x' means stepping over "a". Had the parser read the variable again here, it would
  // have stopped at "a" and returned -1.
  EXPECT_EQ(cli::next_option(args.argc(), args.argv(), cli::short_options, cli::long_options, nullptr), 'x');
  EXPECT_EQ(cli::next_option(args.argc(), args.argv(), cli::short_options, cli::long_options, nullptr), -1);
}

}  // namespace
