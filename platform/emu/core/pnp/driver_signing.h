// The driver signature policy of the emulated machine, as Windows 10 applies
// it when a package is added to the driver store: the INF must name a
// catalog, the catalog must be a signed trust list (checked with OpenSSL),
// its signer must chain to a certificate of the machine's Root store, be
// valid at the machine's time and be meant for code signing, and the INF and
// every file it takes from the package must have their hash in the catalog.
// Test signing admits a test certificate the machine trusts, which is what
// the chain check already allows; it admits no package that fails a check.
//
// A signer that passes but is not in the TrustedPublisher store makes the
// "Windows Security" prompt ask the administrator, answered by
// "/driver_signing/publisher_prompt_answer". Before Windows 10 a package that
// fails a check raises that prompt too, in its "can't verify the publisher"
// form, answered by "/driver_signing/prompt_answer". A service account's
// process (session 0) gets neither prompt: the package is refused as if
// declined.
//
// The errors of the cases Windows does not document for certain come from
// "/driver_signing/errors" (see docs/emulated-machine.md).
#pragma once

#include <filesystem>
#include <string>

#include <winnt.h>

#include "core/pnp/inf_file.h"
#include "core/pnp/setup_log.h"

namespace emu {

// 0 when the machine admits the package of `inf` (whose file is
// `inf_file`), or the error Windows gives. The checks are logged to `log`.
// `verified` becomes false when the package was admitted unverified (the
// prompt of older Windows): it then ranks as an unsigned driver.
DWORD check_driver_package(const std::filesystem::path& inf_file, const InfFile& inf, const std::string& arch,
                           SetupLogSection& log, bool* verified);

// The architecture names of INF decorations for the machine ("amd64",
// "x86", "arm64").
std::string inf_architecture();

}  // namespace emu
