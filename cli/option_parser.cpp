#include "cli/option_parser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cli {

option_state opt_state;

namespace {

// Moves the options found after the skipped non-options [first_nonopt,
// last_nonopt) in front of them: the two blocks [first_nonopt, last_nonopt)
// and [last_nonopt, next_index) change places, each keeping its order. The
// shorter block is swapped into place until both are done.
void exchange(char** argv) {
  option_state& s = opt_state;
  int bottom = s.first_nonopt;
  int middle = s.last_nonopt;
  int top = s.next_index;

  while (top > middle && middle > bottom) {
    if (top - middle > middle - bottom) {
      // Bottom block is shorter: swap it with the top end of the top block.
      int len = middle - bottom;
      for (int i = 0; i < len; i++) {
        char* tmp = argv[bottom + i];
        argv[bottom + i] = argv[top - len + i];
        argv[top - len + i] = tmp;
      }
      top -= len;
    } else {
      // Top block is shorter: swap it with the bottom end of the bottom block.
      int len = top - middle;
      for (int i = 0; i < len; i++) {
        char* tmp = argv[bottom + i];
        argv[bottom + i] = argv[middle + i];
        argv[middle + i] = tmp;
      }
      bottom += len;
    }
  }

  s.first_nonopt += s.next_index - s.last_nonopt;
  s.last_nonopt = s.next_index;
}

void initialize() {
  option_state& s = opt_state;
  if (s.next_index == 0) s.next_index = 1;  // argv[0] is the program name
  s.first_nonopt = s.last_nonopt = s.next_index;
  s.cluster = nullptr;
  s.posixly_correct = std::getenv("POSIXLY_CORRECT") != nullptr;
  s.ordering = s.posixly_correct ? ORDER_REQUIRE : ORDER_PERMUTE;
  s.initialized = true;
}

bool is_nonoption(const char* arg) { return arg[0] != '-' || arg[1] == '\0'; }

// The option a long name (or its abbreviation) names: an exact name wins,
// else the first that it abbreviates; abbreviations of options that differ
// are ambiguous.
struct long_match {
  const long_option* found = nullptr;
  int index = -1;
  bool ambiguous = false;
};

long_match match_long_option(const char* name, std::size_t name_len, const long_option* longopts) {
  long_match match;
  bool exact = false;
  for (int i = 0; longopts[i].name != nullptr; i++) {
    const long_option& o = longopts[i];
    if (std::strncmp(o.name, name, name_len) != 0) continue;
    if (std::strlen(o.name) == name_len) {
      match.found = &o;
      match.index = i;
      exact = true;
      break;
    }
    if (match.found == nullptr) {
      match.found = &o;
      match.index = i;
    } else if (match.found->has_arg != o.has_arg || match.found->flag != o.flag || match.found->val != o.val) {
      match.ambiguous = true;
    }
  }
  if (exact) match.ambiguous = false;
  return match;
}

// Takes the found option's value: after its "=", or the next argument when
// it requires one. False, with the message, when it has one it does not
// allow or lacks one it requires.
bool take_long_value(int argc, char** argv, const long_option& found, char* name_end) {
  option_state& s = opt_state;
  if (*name_end != '\0') {
    if (found.has_arg != ARG_NONE) {
      s.value = name_end + 1;
      return true;
    }
    std::fprintf(stderr, "%s: option `--%s' doesn't allow an argument\n", argv[0], found.name);
    return false;
  }
  if (found.has_arg != ARG_REQUIRED) return true;
  if (s.next_index < argc) {
    s.value = argv[s.next_index++];
    return true;
  }
  std::fprintf(stderr, "%s: option `%s' requires an argument\n", argv[0], argv[s.next_index - 1]);
  return false;
}

// One "--name[=value]" argument; the cluster points past the two dashes.
int long_option_at(int argc, char** argv, const long_option* longopts, int* longindex) {
  option_state& s = opt_state;
  char* name = s.cluster;
  char* name_end = name;
  while (*name_end != '\0' && *name_end != '=') name_end++;
  const long_match match = match_long_option(name, static_cast<std::size_t>(name_end - name), longopts);

  if (match.ambiguous) {
    std::fprintf(stderr, "%s: option `%s' is ambiguous\n", argv[0], argv[s.next_index]);
    s.cluster += std::strlen(s.cluster);
    s.next_index++;
    s.bad_option = 0;
    return '?';
  }

  if (match.found == nullptr) {
    std::fprintf(stderr, "%s: unrecognized option `--%s'\n", argv[0], s.cluster);
    s.cluster += std::strlen(s.cluster);
    s.next_index++;
    s.bad_option = 0;
    return '?';
  }

  const long_option& found = *match.found;
  s.next_index++;
  const bool taken = take_long_value(argc, argv, found, name_end);
  s.cluster += std::strlen(s.cluster);
  if (!taken) {
    s.bad_option = found.val;
    return '?';
  }
  if (longindex != nullptr) *longindex = match.index;
  if (found.flag != nullptr) {
    *found.flag = found.val;
    return 0;
  }
  return found.val;
}

// The next letter of a short-option cluster.
int short_option_at(int argc, char** argv, const char* shortopts) {
  option_state& s = opt_state;
  char c = *s.cluster++;
  const char* spec = c != '\0' ? std::strchr(shortopts, c) : nullptr;

  // The argument is consumed as its last letter is taken.
  if (*s.cluster == '\0') s.next_index++;

  if (spec == nullptr || c == ':') {
    if (s.posixly_correct) std::fprintf(stderr, "%s: illegal option -- %c\n", argv[0], c);
    else std::fprintf(stderr, "%s: invalid option -- %c\n", argv[0], c);
    s.bad_option = c;
    return '?';
  }

  if (spec[1] == ':') {
    if (*s.cluster != '\0') {
      // "-t1": the rest of the cluster is the value.
      s.value = s.cluster;
      s.next_index++;
    } else if (s.next_index == argc) {
      std::fprintf(stderr, "%s: option requires an argument -- %c\n", argv[0], c);
      s.bad_option = c;
      c = '?';
    } else {
      // "-t 1": the whole next argument is the value, whatever it looks like.
      s.value = argv[s.next_index++];
    }
    s.cluster = nullptr;
  }
  return c;
}

}  // namespace

int next_option(int argc, char** argv, const char* shortopts, const long_option* longopts,
                int* longindex) {
  option_state& s = opt_state;
  s.value = nullptr;

  if (s.next_index == 0 || !s.initialized) initialize();

  if (s.cluster == nullptr || *s.cluster == '\0') {
    // Keep the block bounds sane if the caller moved the index back.
    if (s.last_nonopt > s.next_index) s.last_nonopt = s.next_index;
    if (s.first_nonopt > s.next_index) s.first_nonopt = s.next_index;

    if (s.ordering == ORDER_PERMUTE) {
      // Options taken after skipped non-options go in front of them.
      if (s.first_nonopt != s.last_nonopt && s.last_nonopt != s.next_index) exchange(argv);
      else if (s.last_nonopt != s.next_index) s.first_nonopt = s.next_index;

      while (s.next_index < argc && is_nonoption(argv[s.next_index])) s.next_index++;
      s.last_nonopt = s.next_index;
    }

    // "--" ends the options; everything after it counts as non-options.
    if (s.next_index != argc && std::strcmp(argv[s.next_index], "--") == 0) {
      s.next_index++;
      if (s.first_nonopt != s.last_nonopt && s.last_nonopt != s.next_index) exchange(argv);
      else if (s.first_nonopt == s.last_nonopt) s.first_nonopt = s.next_index;
      s.last_nonopt = argc;
      s.next_index = argc;
    }

    if (s.next_index == argc) {
      // Leave the index at the non-options, now gathered after the options.
      if (s.first_nonopt != s.last_nonopt) s.next_index = s.first_nonopt;
      return -1;
    }

    // Only reached in require-order mode: a non-option ends the parse.
    if (is_nonoption(argv[s.next_index])) return -1;

    char* arg = argv[s.next_index];
    s.cluster = arg + 1 + (longopts != nullptr && arg[1] == '-' ? 1 : 0);
  }

  if (longopts != nullptr && argv[s.next_index][1] == '-')
    return long_option_at(argc, argv, longopts, longindex);
  return short_option_at(argc, argv, shortopts);
}

}  // namespace cli
