// MessageBoxA (user32).
//
// With a terminal on stdin and stdout the box is asked there. Otherwise the
// machine answers: "/message_box/answer" ("ok", "cancel", "yes", "no",
// "abort", "retry", "ignore", "tryagain", "continue"; default "cancel").
// An answer the box has no button for is taken as closing the box, which
// gives Cancel where there is one and OK for an OK-only box; a box that
// cannot be closed (Yes/No, Abort/Retry/Ignore) fails loudly instead.
// Every box shown is appended to state/message_boxes/shown.log (caption,
// type, text, answer), so tests can read what the user was told.
#include <windows.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/machine/debug.h"
#include "core/machine/machine.h"

namespace {

struct Button {
  const char* name;
  int id;
};

const Button all_buttons[] = {
    {"ok", IDOK},       {"cancel", IDCANCEL}, {"abort", IDABORT},       {"retry", IDRETRY},
    {"ignore", IDIGNORE}, {"yes", IDYES},     {"no", IDNO},             {"tryagain", IDTRYAGAIN},
    {"continue", IDCONTINUE},
};

// The buttons of a box type, in the order Windows shows them; none for an
// unknown set.
std::vector<int> button_set(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return {IDOK};
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE: return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default: return {};
  }
}

int button_id(const std::string& name) {
  for (const Button& b : all_buttons)
    if (name == b.name) return b.id;
  return 0;
}

const char* button_name(int id) {
  for (const Button& b : all_buttons)
    if (id == b.id) return b.name;
  return "?";
}

bool has(const std::vector<int>& set, int id) {
  for (int b : set)
    if (b == id) return true;
  return false;
}

// What closing the box (Escape, the close box) gives; 0 when it cannot be closed.
int close_answer(const std::vector<int>& set) {
  if (has(set, IDCANCEL)) return IDCANCEL;
  if (set.size() == 1 && set[0] == IDOK) return IDOK;
  return 0;
}

int ask_terminal(const char* text, const char* caption, const std::vector<int>& set) {
  std::printf("\n[%s]\n%s\n", caption ? caption : "Error", text ? text : "");
  for (;;) {
    std::printf("Answer (");
    for (std::size_t i = 0; i < set.size(); ++i) std::printf("%s%s", i ? "/" : "", button_name(set[i]));
    std::printf("): ");
    std::fflush(stdout);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) return close_answer(set);
    std::string answer;
    for (const char* p = line; *p; ++p)
      if (!std::isspace(static_cast<unsigned char>(*p))) answer += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    int id = button_id(answer);
    if (has(set, id)) return id;
  }
}

void record(const char* text, const char* caption, UINT type, int answer) {
  std::ofstream out(emu::machine().state_dir("message_boxes") / "shown.log", std::ios::app | std::ios::binary);
  out << "caption: " << (caption ? caption : "Error") << "\ntype: " << type << "\ntext: " << (text ? text : "")
      << "\nanswer: " << button_name(answer) << "\n\n";
}

}  // namespace

extern "C" int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  (void)hWnd;  // modality has no meaning here: the call blocks either way
  const std::vector<int> set = button_set(uType);
  if (set.empty()) {
    EMU_NOT_IMPLEMENTED("user32", "this button set");
    return 0;
  }
  int answer = 0;
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    answer = ask_terminal(lpText, lpCaption, set);
  } else {
    const std::string configured = emu::machine().get<std::string>("/message_box/answer", "cancel");
    const int id = button_id(configured);
    if (!id) emu::machine().config_error("/message_box/answer", "unknown answer \"" + configured + "\"");
    answer = has(set, id) ? id : close_answer(set);
    if (!answer) {
      emu::err("user32", "MessageBoxA: answer \"%s\" impossible for buttons 0x%x", configured.c_str(),
               static_cast<unsigned>(uType & MB_TYPEMASK));
      SetLastError(ERROR_INVALID_PARAMETER);
    }
  }
  emu::trace("user32", "MessageBoxA(\"%s\", 0x%x) -> %d", lpCaption ? lpCaption : "", static_cast<unsigned>(uType),
             answer);
  record(lpText, lpCaption, uType, answer);
  return answer;
}
