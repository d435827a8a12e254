// GetTickCount, Sleep (kernel32), on the machine clock.
#include <winbase.h>

#include "core/machine/clock.h"
#include "core/processes/threads.h"

extern "C" DWORD WINAPI GetTickCount(void) { return static_cast<DWORD>(emu::clock_ms()); }

extern "C" void WINAPI Sleep(DWORD dwMilliseconds) {
  emu::sleep_ms(dwMilliseconds);
  emu::thread_checkpoint();
}
