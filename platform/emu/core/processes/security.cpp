#include "core/processes/security.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/machine/debug.h"
#include "core/machine/machine.h"
#include "core/processes/elevation.h"

namespace emu {

namespace {

bool parse_number(std::string_view text, std::uint64_t max, std::uint64_t* value) {
  if (text.empty()) return false;
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (ec != std::errc() || end != text.data() + text.size() || v > max) return false;
  *value = v;
  return true;
}

}  // namespace

bool parse_sid(std::string_view text, sid_bytes* sid) {
  if (text.size() < 2 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return false;
  text.remove_prefix(2);
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t dash = text.find('-');
    parts.push_back(text.substr(0, dash));
    if (dash == std::string_view::npos) break;
    text.remove_prefix(dash + 1);
  }
  // revision, authority, then 1 to 15 sub-authorities
  if (parts.size() < 3 || parts.size() - 2 > SID_MAX_SUB_AUTHORITIES) return false;
  std::uint64_t revision = 0, authority = 0;
  if (!parse_number(parts[0], 0xFF, &revision) || revision != SID_REVISION) return false;
  if (!parse_number(parts[1], 0xFFFFFFFFFFFFull, &authority)) return false;
  std::size_t count = parts.size() - 2;
  sid_bytes out(8 + 4 * count);
  out[0] = SID_REVISION;
  out[1] = static_cast<BYTE>(count);
  for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<BYTE>(authority >> (8 * (5 - i)));  // big-endian
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t v = 0;
    if (!parse_number(parts[2 + i], 0xFFFFFFFFu, &v)) return false;
    DWORD d = static_cast<DWORD>(v);
    std::memcpy(out.data() + 8 + 4 * i, &d, 4);
  }
  *sid = std::move(out);
  return true;
}

std::string format_sid(const SID* sid) {
  const BYTE* a = sid->IdentifierAuthority.Value;
  std::string s = "S-" + std::to_string(sid->Revision) + "-";
  char buf[32];
  if (a[0] == 0 && a[1] == 0) {
    DWORD v = (DWORD(a[2]) << 24) | (DWORD(a[3]) << 16) | (DWORD(a[4]) << 8) | a[5];
    s += std::to_string(v);
  } else {
    std::snprintf(buf, sizeof buf, "0x%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    s += buf;
  }
  for (BYTE i = 0; i < sid->SubAuthorityCount; ++i) {
    DWORD d;
    std::memcpy(&d, reinterpret_cast<const BYTE*>(sid) + 8 + 4 * i, 4);
    s += "-" + std::to_string(d);
  }
  return s;
}

bool valid_sid(const void* p) {
  if (!p) return false;
  auto* sid = static_cast<const SID*>(p);
  return sid->Revision == SID_REVISION && sid->SubAuthorityCount <= SID_MAX_SUB_AUTHORITIES;
}

DWORD sid_length(const SID* sid) { return 8 + 4 * DWORD(sid->SubAuthorityCount); }

sid_bytes user_sid() {
  const Machine& m = machine();
  std::string text = m.get<std::string>("/user/sid", "S-1-5-21-1004336348-1177238915-682003330-1001");
  if (const char* other = std::getenv("TARN_EMU_USER_SID"); other && *other) text = other;
  sid_bytes sid;
  if (!parse_sid(text, &sid)) m.config_error("/user/sid", "not a SID string: " + text);
  return sid;
}

DWORD check_security_attributes(const SECURITY_ATTRIBUTES* sa) {
  if (!sa || !sa->lpSecurityDescriptor) return 0;
  auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(sa->lpSecurityDescriptor);
  if (sd->Revision != SECURITY_DESCRIPTOR_REVISION) return ERROR_INVALID_SECURITY_DESCR;
  if (sd->Control & SE_SELF_RELATIVE) {
    fixme("advapi32", "self-relative security descriptors not implemented");
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  if ((sd->Control & (SE_DACL_PRESENT | SE_SACL_PRESENT)) || sd->Group || sd->Dacl || sd->Sacl) {
    fixme("advapi32", "security descriptors with a DACL, SACL or group not implemented");
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  if (!sd->Owner) return 0;
  if (!valid_sid(sd->Owner)) return ERROR_INVALID_SID;
  auto* owner = static_cast<const SID*>(sd->Owner);
  sid_bytes user = user_sid();
  if (sid_length(owner) == user.size() && std::memcmp(owner, user.data(), user.size()) == 0) return 0;
  // An elevated administrator may also make the Administrators group the owner.
  sid_bytes admins;
  parse_sid("S-1-5-32-544", &admins);
  if (process_elevated() && sid_length(owner) == admins.size() && std::memcmp(owner, admins.data(), admins.size()) == 0)
    return 0;
  return ERROR_INVALID_OWNER;
}

namespace {

constexpr BYTE ace_allowed = 0;
constexpr BYTE ace_denied = 1;

// Reads a little-endian value at `offset` of `base`.
template <class T>
T at(const BYTE* base, std::size_t offset) {
  T v;
  std::memcpy(&v, base + offset, sizeof v);
  return v;
}

DWORD read_acl(const BYTE* acl, std::vector<AccessEntry>* entries) {
  const WORD size = at<WORD>(acl, 2), count = at<WORD>(acl, 4);
  if ((acl[0] != 2 && acl[0] != 4) || size < 8) return ERROR_INVALID_ACL;
  std::size_t offset = 8;
  for (WORD i = 0; i < count; ++i) {
    if (offset + 8 > size) return ERROR_INVALID_ACL;
    const BYTE type = acl[offset];
    const WORD ace_size = at<WORD>(acl, offset + 2);
    if (ace_size < 16 || offset + ace_size > size) return ERROR_INVALID_ACL;
    if (type != ace_allowed && type != ace_denied) {
      fixme("advapi32", "ACE type %u not implemented", type);
      return ERROR_CALL_NOT_IMPLEMENTED;
    }
    const auto* sid = reinterpret_cast<const SID*>(acl + offset + 8);
    if (!valid_sid(sid) || 8 + sid_length(sid) > ace_size) return ERROR_INVALID_SID;
    AccessEntry e;
    e.allow = type == ace_allowed;
    e.mask = at<ACCESS_MASK>(acl, offset + 4);
    e.sid.assign(acl + offset + 8, acl + offset + 8 + sid_length(sid));
    entries->push_back(std::move(e));
    offset += ace_size;
  }
  return 0;
}

bool same_sid(const sid_bytes& a, const sid_bytes& b) { return a == b; }

}  // namespace

DWORD read_dacl(const SECURITY_ATTRIBUTES* sa, bool* given, bool* null_dacl, std::vector<AccessEntry>* entries) {
  *given = false;
  *null_dacl = false;
  entries->clear();
  if (!sa || !sa->lpSecurityDescriptor) return 0;
  auto* raw = static_cast<const BYTE*>(sa->lpSecurityDescriptor);
  auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(sa->lpSecurityDescriptor);
  if (sd->Revision != SECURITY_DESCRIPTOR_REVISION) return ERROR_INVALID_SECURITY_DESCR;
  if (!(sd->Control & SE_DACL_PRESENT)) return 0;
  *given = true;
  const BYTE* acl = nullptr;
  if (sd->Control & SE_SELF_RELATIVE) {
    DWORD offset = at<DWORD>(raw, 16);  // after the offsets of owner, group and SACL
    if (offset) acl = raw + offset;
  } else {
    acl = reinterpret_cast<const BYTE*>(sd->Dacl);
  }
  if (!acl) {
    *null_dacl = true;
    return 0;
  }
  return read_acl(acl, entries);
}

std::vector<sid_bytes> token_sids() {
  std::vector<sid_bytes> out{user_sid()};
  const char* groups[] = {"S-1-1-0", "S-1-5-11", "S-1-5-32-545", "S-1-5-4"};
  for (const char* g : groups) {
    sid_bytes sid;
    parse_sid(g, &sid);
    out.push_back(std::move(sid));
  }
  if (process_elevated()) {
    sid_bytes admins;
    parse_sid("S-1-5-32-544", &admins);
    out.push_back(std::move(admins));
  }
  return out;
}

bool dacl_grants(const std::vector<AccessEntry>& entries, const std::vector<sid_bytes>& sids, ACCESS_MASK wanted) {
  ACCESS_MASK granted = 0;
  for (const AccessEntry& e : entries) {
    bool mine = false;
    for (const sid_bytes& s : sids) mine = mine || same_sid(s, e.sid);
    if (!mine) continue;
    if (!e.allow && (e.mask & wanted & ~granted)) return false;
    if (e.allow) granted |= e.mask;
    if ((granted & wanted) == wanted) return true;
  }
  return (granted & wanted) == wanted;
}

}  // namespace emu
