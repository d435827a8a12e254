// Fuzz target of the trust-list step of the catalog reader: any bytes read
// as the signed content of a catalog. A mutated catalog seldom gets past its
// signature check, so this step is fuzzed on its own; its content is what a
// signer with a key of their own writes. Nothing may crash it or leak, and
// each digest it gives is whole bytes of hex, the same on a second reading.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/emu/core/crypto/signed_catalog.h"
#include "tests/fuzz/member_digest.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "trust_list_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::set<std::string> digests = emu::trust_list_digests(data, size);
  for (const std::string& digest : digests)
    if (!is_member_digest(digest)) fail("a member digest that is no whole bytes of hex");
  if (emu::trust_list_digests(data, size) != digests) fail("a second reading with other digests");
  return 0;
}
