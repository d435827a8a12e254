// The template tokenizer: expansion edge cases, argument errors, recursion
// and its bound, the resource and file readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "libtarn/package/tokenizer.h"
#include "tests/support/machine_fixture.h"
#include "tests/unit/package_test_support.h"

namespace {

using package_test::capture;
using package_test::utf8;
using package_test::write_file;

// A token table of its own (inf_tokens is process-wide and owned by the
// preparation); names as the templates use them.
class token_table {
 public:
  // Declaring the move constructor removes the implicit default constructor, so it is asked for
  // here. It also rules out copying; a copy's entries would still point at the names of the table
  // they came from.
  token_table() = default;
  token_table(token_table&&) = default;  // list nodes, and so the names, stay put

  // Adds an entry and never replaces one. The name goes into the list first, because the entry
  // keeps only a pointer to the stored string.
  token_table& set(const std::string& name, const std::string& value) {
    names_.push_back(name);
    token_entry t{};
    t.name = names_.back().c_str();
    // The entry starts zeroed and its last byte is not written, so the value is always terminated.
    // A longer value is cut to fit.
    std::strncpy(t.value, value.c_str(), sizeof t.value - 1);
    // Inserting before the last element keeps the null-named entry at the end.
    entries_.insert(entries_.end() - 1, t);
    return *this;
  }
  // The pointer holds until the next set, which may move the entries to new storage.
  const token_entry* get() const { return entries_.data(); }

 private:
  // A list, because its strings never move when more are added. In a vector, a short name stored
  // inside the string object would move with it and leave t.name dangling.
  std::list<std::string> names_;
  // Starts with one zeroed entry, so even a table without tokens has its end mark and end() - 1 is
  // valid in set.
  std::vector<token_entry> entries_{token_entry{}};
};

// LK_COMMA is present with an empty value, which differs from being absent: a known token is
// replaced by nothing, an unknown one stays in the text as written.
token_table device_tokens() {
  token_table t;
  t.set("INF_FILENAME", "usb_device.inf")
      .set("DEVICE_DESCRIPTION", "My Device")
      .set("DRIVER_DATE", "06/02/2012")
      .set("DRIVER_VERSION", "6.1.7600.16385")
      .set("KMDF_VERSION", "1.11")
      .set("LK_COMMA", "")
      .set("LK_EQ_X86", "= 1,x86")
      .set("LK_EQ_X64", "= 1,amd64");
  return t;
}

struct expansion {
  long result;
  std::string text;  // valid when result >= 0
};

expansion expand(const std::string& text, const token_entry* tokens, const char* start = "#", const char* end = "#",
                 int recursive = 0) {
  char* out = nullptr;
  long n = tokenize_buffer(text.data(), static_cast<long>(text.size()), &out, tokens, start, end, recursive);
  expansion e{n, ""};
  // An empty text may leave out null although the result is not negative.
  if (n >= 0 && out) {
    e.text.assign(out, static_cast<std::size_t>(n));
    // The terminator is not counted in n, so the buffer holds at least n + 1 bytes.
    EXPECT_EQ(out[n], '\0') << "output not terminated";
  }
  std::free(out);
  return e;
}

struct text_case {
  const char* input;
  const char* output;
};

// A start delimiter that opens no known token is copied and the scan goes on right behind it. In
// "##KMDF_VERSION#" the first # is followed by no name and stays, and the second opens the token,
// giving "#1.11". After a replacement the scan continues behind the end delimiter, so in
// "#LK_EQ_X86#LK_EQ_X64#" the middle # is used up and the rest is plain text.
TEST(Tokenizer, ExpandsTokensAndCopiesEverythingElse) {
  const token_table tokens = device_tokens();
  const text_case cases[] = {
      {"DriverVer   = #DRIVER_DATE#, #DRIVER_VERSION#", "DriverVer   = 06/02/2012, 6.1.7600.16385"},
      {"#FOO#DEVICE_DESCRIPTION#", "#FOOMy Device"},  // an unknown name's end opens the next token
      {"##KMDF_VERSION#", "#1.11"},
      {"a #LK_COMMA# b", "a  b"},                      // an empty value leaves the spaces
      {"#device_description#", "#device_description#"},  // names are case-sensitive
      {"#INF_FILENAME#", "usb_device.inf"},
      {"##", "##"},
      {"#", "#"},
      {"#INF_FILENAME", "#INF_FILENAME"},
      {"INF_FILENAME#", "INF_FILENAME#"},
      {"x#INF_FILENAME#", "xusb_device.inf"},
      {"#INF_FILENAME#x", "usb_device.infx"},
      {"#LK_EQ_X86##LK_EQ_X64#", "= 1,x86= 1,amd64"},
      {"#LK_EQ_X86#LK_EQ_X64#", "= 1,x86LK_EQ_X64#"},  // a used end delimiter opens nothing
      {"###INF_FILENAME###", "##usb_device.inf##"},
      {"line 1\r\n#DEVICE_DESCRIPTION#\r\nline 3\r\n", "line 1\r\nMy Device\r\nline 3\r\n"},
      {"# a comment line, no token", "# a comment line, no token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    expansion e = expand(c.input, tokens.get());
    EXPECT_EQ(e.result, static_cast<long>(std::strlen(c.output)));
    EXPECT_EQ(e.text, c.output);
  }
}

// Delimiters may be longer than one character and may differ from each other. Half an end
// delimiter closes nothing, so "{{INF_FILENAME}" is copied unchanged, and with "<" and ">" in
// force a # is ordinary text.
TEST(Tokenizer, DelimitersAreParameters) {
  const token_table tokens = device_tokens();
  struct delimited_case {
    const char* start;
    const char* end;
    const char* input;
    const char* output;
  } cases[] = {
      {"{{", "}}", "a{{INF_FILENAME}}b", "ausb_device.infb"},
      {"{{", "}}", "{{INF_FILENAME}", "{{INF_FILENAME}"},
      {"<", ">", "<KMDF_VERSION><KMDF_VERSION>", "1.111.11"},
      {"<", ">", "#KMDF_VERSION#", "#KMDF_VERSION#"},
      {"$(", ")", "$(LK_EQ_X64)$(", "= 1,amd64$("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(expand(c.input, tokens.get(), c.start, c.end).text, c.output);
  }
}

TEST(Tokenizer, KeepsBytesAfterANulWhenTheLengthIsGiven) {
  const token_table tokens = device_tokens();
  // The count is needed because the literal holds a NUL. Input and output are both 17 bytes long,
  // since #INF_FILENAME# and usb_device.inf have 14 characters each.
  const std::string input("a\0#INF_FILENAME#\xff", 17);
  expansion e = expand(input, tokens.get());
  EXPECT_EQ(e.text, std::string("a\0usb_device.inf\xff", 17));
}

TEST(Tokenizer, NegativeLengthReadsUpToTheNul) {
  const token_table tokens = device_tokens();
  char* out = nullptr;
  // The result 14 is the length of usb_device.inf alone; the token behind the NUL is never
  // reached.
  EXPECT_EQ(tokenize_buffer("#INF_FILENAME#\0#DEVICE_DESCRIPTION#", -1, &out, tokens.get(), "#", "#", 0), 14);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "usb_device.inf");
  std::free(out);

  char sentinel = 0;
  // The address of a local tells an untouched pointer from one that was set to null. It must not
  // be passed to free.
  out = &sentinel;
  // An empty text found through length -1 succeeds with 0, whereas an explicit length of 0 is
  // refused as a bad argument.
  EXPECT_EQ(tokenize_buffer("", -1, &out, tokens.get(), "#", "#", 0), 0);
  EXPECT_EQ(out, &sentinel) << "an empty text leaves out untouched";
}

TEST(Tokenizer, ASingleTokenWithAnEmptyValueGivesAnEmptyText) {
  const token_table tokens = device_tokens();
  expansion e = expand("#LK_COMMA#", tokens.get());
  // With a single pass, an empty result is a success. The same text with recursion on is an error,
  // as a later test shows.
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.text, "");
}

TEST(Tokenizer, GrowsTheOutputPastItsFirstAllocation) {
  token_table tokens;
  // The value buffer must take 1023 characters and a terminator; otherwise set would cut the value
  // and the comparison would fail.
  tokens.set("BIG", std::string(1023, 'v'));
  std::string input, expected;
  // 200 rounds turn 1400 bytes of input into 200 * 1025 = 205000 bytes of output.
  for (int i = 0; i < 200; ++i) {
    input += "<#BIG#>";
    expected += "<" + std::string(1023, 'v') + ">";
  }
  expansion e = expand(input, tokens.get());
  EXPECT_EQ(e.result, static_cast<long>(expected.size()));
  EXPECT_TRUE(e.text == expected);
}

TEST(Tokenizer, AValueFillingItsBufferIsNotReadPastItsEnd) {
  token_table tokens;
  tokens.set("FULL", "");
  // Built by hand, because set always leaves a terminator. The copied entry still points at the
  // name inside tokens, so tokens has to outlive it.
  token_entry full[2] = {*tokens.get(), token_entry{}};
  std::memset(full[0].value, 'f', sizeof full[0].value);  // no terminator
  expansion e = expand("#FULL#", full);
  // The reader has to stop at the size of the value. Looking for a NUL would run on into the next
  // entry.
  EXPECT_EQ(e.text, std::string(sizeof full[0].value, 'f'));
}

TEST(Tokenizer, RefusesBadArgumentsAndLeavesOutAlone) {
  // Each case below spoils one argument and keeps the others valid, so a refusal can come only
  // from that argument.
  const token_table tokens = device_tokens();
  const char* text = "#INF_FILENAME#";
  char sentinel = 0;
  char* out = &sentinel;
  struct bad_case {
    const char* what;
    const char* text;
    long length;
    char** out;
    const token_entry* tokens;
    const char* start;
    const char* end;
  } cases[] = {
      {"no text", nullptr, 14, &out, tokens.get(), "#", "#"},
      {"length 0", text, 0, &out, tokens.get(), "#", "#"},
      {"no out", text, 14, nullptr, tokens.get(), "#", "#"},
      {"no tokens", text, 14, &out, nullptr, "#", "#"},
      {"no start", text, 14, &out, tokens.get(), nullptr, "#"},
      {"no end", text, 14, &out, tokens.get(), "#", nullptr},
      {"empty start", text, 14, &out, tokens.get(), "", "#"},
      {"empty end", text, 14, &out, tokens.get(), "#", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tokenize_buffer(c.text, c.length, c.out, c.tokens, c.start, c.end, 0), -160);
    EXPECT_EQ(out, &sentinel);
  }
}

TEST(Tokenizer, RecursionExpandsValuesThatHoldTokens) {
  token_table tokens;
  tokens.set("OUTER", "[#INNER#]").set("INNER", "inner");
  EXPECT_EQ(expand("#OUTER#", tokens.get()).text, "[#INNER#]");
  // The first pass gives "[#INNER#]" and the second "[inner]". Without the flag the work ends
  // after the first.
  EXPECT_EQ(expand("#OUTER#", tokens.get(), "#", "#", 1).text, "[inner]");
}

// A chain T0 -> "#T1#" -> ... -> "end": n links need n + 1 passes.
token_table chain(int links) {
  token_table t;
  for (int i = 0; i < links; ++i) {
    // Each value names the next token and the last one holds the text. chain(3) gives T0 = "#T1#",
    // T1 = "#T2#", T2 = "end": three passes to reach "end" and a fourth that finds nothing left to
    // replace.
    t.set("T" + std::to_string(i), i + 1 < links ? "#T" + std::to_string(i + 1) + "#" : "end");
  }
  return t;
}

TEST(Tokenizer, RecursionIsBounded) {
  // tokenize_max_passes - 1 links need exactly the permitted number of passes. The chain below is
  // one link longer and must fail, so the two pin the bound from both sides.
  const token_table fits = chain(tokenize_max_passes - 1);
  EXPECT_EQ(expand("#T0#", fits.get(), "#", "#", 1).text, "end");

  const token_table too_deep = chain(tokenize_max_passes);
  char* out = nullptr;
  EXPECT_EQ(tokenize_buffer("#T0#", 4, &out, too_deep.get(), "#", "#", 1), TOKENIZE_ERR_TOO_DEEP);
  EXPECT_EQ(out, nullptr);

  token_table loop;
  // The value contains its own token, so each pass adds another "again " and leaves #SELF# to
  // expand. Only the bound ends this.
  loop.set("SELF", "again #SELF#");
  out = nullptr;
  EXPECT_EQ(tokenize_buffer("#SELF#", 6, &out, loop.get(), "#", "#", 1), TOKENIZE_ERR_TOO_DEEP);
  EXPECT_EQ(out, nullptr);
}

TEST(Tokenizer, RecursionIntoAnEmptyTextFailsWithoutADanglingResult) {
  const token_table tokens = device_tokens();
  char* out = nullptr;
  // The first pass leaves nothing to work on, and with recursion that is reported as -160. The out
  // pointer must stay null, so that the caller is never handed the buffer of an abandoned pass.
  EXPECT_EQ(tokenize_buffer("#LK_COMMA#", 10, &out, tokens.get(), "#", "#", 1), -160);
  EXPECT_EQ(out, nullptr);
}

TEST(Tokenizer, ExpandsTemplatesOfTheResourceStore) {
  token_table tokens = device_tokens();
  char* out = nullptr;
  long n = tokenize_resource("usbser.cat.in", &out, tokens.get(), "#", "#", 0);
  // Fatal, because the next line reads 57 bytes from out. That is also the stored size of the
  // template: its leading # opens no token, so the text comes through unchanged.
  ASSERT_EQ(n, 57);
  EXPECT_EQ(std::string(out, 57), "# The USB CDC Serial driver doesn't need extra binaries\r\n");
  std::free(out);

  // A wrong letter case, a payload file that is not a template, and an unknown name are all
  // refused with the same code and without a message.
  for (const char* missing : {"WinUSB.inf.in", "libusb0.sys", "nothing"}) {
    SCOPED_TRACE(missing);
    out = nullptr;
    auto c = capture([&] { EXPECT_EQ(tokenize_resource(missing, &out, tokens.get(), "#", "#", 0), -1812); });
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(c.err, "");
  }
}

class TokenizeFile : public tarn_test::MachineTest {
 protected:
  // Sends a file through tarn_tokenize_file with the device tokens and captures what is printed
  // meanwhile. Each failing call is also checked for a null out, so the tests need not repeat
  // that.
  expansion expand_file(const std::filesystem::path& p, std::string* log = nullptr) {
    const token_table tokens = device_tokens();
    char* out = nullptr;
    long n = 0;
    // Kept in a variable so that the pointer from c_str() stays valid during the call.
    const std::string path = utf8(p);
    auto c = capture([&] { n = tarn_tokenize_file(path.c_str(), &out, tokens.get(), "#", "#", 0); });
    if (log) *log = c.err;
    expansion e{n, ""};
    if (n >= 0 && out) e.text.assign(out, static_cast<std::size_t>(n));
    if (n < 0) {
      EXPECT_EQ(out, nullptr);
    }
    std::free(out);
    return e;
  }
  tarn_test::TempDir dir_;
};

TEST_F(TokenizeFile, KeepsCrLfLineEnds) {
  write_file(dir_.path() / "custom.inf", "; #INF_FILENAME#\r\n[Strings]\r\nDeviceName = \"#DEVICE_DESCRIPTION#\"\r\n");
  std::string log;
  expansion e = expand_file(dir_.path() / "custom.inf", &log);
  // The CR LF pairs must come back unchanged. Reading in text mode on Windows would reduce them to
  // LF.
  EXPECT_EQ(e.text, "; usb_device.inf\r\n[Strings]\r\nDeviceName = \"My Device\"\r\n");
  EXPECT_EQ(log, "");
}

TEST_F(TokenizeFile, ReadsAnyBytes) {
  std::string bytes;
  // 131 is odd, so each run of 256 steps yields every byte value once, and 4096 bytes hold each of
  // them 16 times. That includes NUL, 0x1A, which ends a text-mode read on Windows, and the
  // delimiter #.
  for (int i = 0; i < 4096; ++i) bytes += static_cast<char>((i * 131) & 0xFF);
  bytes += "#KMDF_VERSION#";
  write_file(dir_.path() / "binary.inf", bytes);
  expansion e = expand_file(dir_.path() / "binary.inf");
  // Only the token added at the end is replaced; the # bytes in the first 4096 are copied like the
  // rest.
  EXPECT_TRUE(e.text == bytes.substr(0, 4096) + "1.11");
}

TEST_F(TokenizeFile, RefusesWhatIsNoTemplateFile) {
  write_file(dir_.path() / "empty.inf", "");
  // A path that cannot be read as a file gives -1812, while a readable but empty file gives -160,
  // the code tokenize_buffer returns for length 0.
  struct file_case {
    const char* what;
    std::filesystem::path path;
    long result;
  } cases[] = {
      {"missing", dir_.path() / "missing.inf", -1812},
      {"in a missing directory", dir_.path() / "nowhere" / "missing.inf", -1812},
      {"a directory", dir_.path(), -1812},
      {"empty", dir_.path() / "empty.inf", -160},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string log;
    EXPECT_EQ(expand_file(c.path, &log).result, c.result);
    EXPECT_EQ(log, "") << "these failures carry no message of their own";
  }
}

}  // namespace
