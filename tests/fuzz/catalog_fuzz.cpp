// Fuzz target of the catalog reader of the machine's signature policy: any
// bytes read as a catalog file. A catalog it takes must hold a signer and
// member digests of whole bytes (even-length upper-case hex); nothing it is
// given may crash it or leak.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/emu/core/crypto/signed_catalog.h"
#include "tests/fuzz/member_digest.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "catalog_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<emu::SignedCatalog> catalog = emu::SignedCatalog::read(data, size);
  if (!catalog) return 0;
  if (!catalog->signer()) fail("a catalog taken without a signer");
  for (const std::string& digest : catalog->member_digests())
    if (!is_member_digest(digest)) fail("a member digest that is no whole bytes of hex");
  // A copy shares the reading, and both go away cleanly.
  emu::SignedCatalog copy = *catalog;
  if (copy.member_digests() != catalog->member_digests()) fail("a copy with other digests");
  return 0;
}
