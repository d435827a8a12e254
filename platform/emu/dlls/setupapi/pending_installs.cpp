// CMP_WaitNoPendingInstallEvents (setupapi): waits until no device
// installation is pending, as the machine's "/setup/pending_installation"
// describes it: absent or 0 for none, a number of machine-clock
// milliseconds that one is still pending from the call on, or "always" for
// one that never ends (so every finite wait times out).
#include <windows.h>
#include <cfgmgr32.h>

#include <string>

#include "core/machine/clock.h"
#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"

extern "C" DWORD WINAPI CMP_WaitNoPendingInstallEvents(DWORD dwTimeout) {
  if (emu::faulted<"CMP_WaitNoPendingInstallEvents">()) return WAIT_FAILED;
  const emu::Machine& m = emu::machine();
  const char* key = "/setup/pending_installation";
  std::uint64_t pending_ms = 0;
  bool always = false;
  if (m.has(key)) {
    const nlohmann::json& value = m.config().at(nlohmann::json::json_pointer(key));
    if (value.is_string() && value.get<std::string>() == "always") always = true;
    else if (value.is_number_unsigned()) pending_ms = value.get<std::uint64_t>();
    else m.config_error(key, "expected \"always\" or a number of milliseconds");
  }
  if (!always && pending_ms == 0) return WAIT_OBJECT_0;
  if (!always && (dwTimeout == INFINITE || pending_ms <= dwTimeout)) {
    emu::sleep_ms(pending_ms);
    return WAIT_OBJECT_0;
  }
  if (dwTimeout == INFINITE) {
    emu::err("setupapi", "CMP_WaitNoPendingInstallEvents(INFINITE) with an installation pending for ever");
    for (;;) emu::sleep_ms(60000);
  }
  emu::sleep_ms(dwTimeout);
  return WAIT_TIMEOUT;
}
