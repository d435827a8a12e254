// Not yet emulated: each entry fails loudly.
#include <windows.h>
#include <shellapi.h>

#include "core/debug.h"

extern "C" BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW*) {
  EMU_NOT_IMPLEMENTED("shell32", "this entry");
  return FALSE;
}

