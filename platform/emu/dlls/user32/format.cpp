// Not yet emulated: fails loudly.
#include <windows.h>

#include "core/debug.h"

extern "C" int WINAPIV wsprintfA(LPSTR, LPCSTR, ...) {
  EMU_NOT_IMPLEMENTED("user32", "this entry");
  return 0;
}
