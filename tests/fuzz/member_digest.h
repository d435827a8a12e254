// What the catalog reader may give as a member digest: whole bytes of
// upper-case hex, as the policy compares them with a file's hash.
#pragma once

#include <string>

inline bool is_member_digest(const std::string& hex) {
  if (hex.empty() || hex.size() % 2) return false;
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}
