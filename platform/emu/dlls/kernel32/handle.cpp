// CloseHandle (kernel32)
#include <winbase.h>

#include "core/objects/handles.h"

// Passes no expected kind to remove_handle, whereas FindClose passes find_file.
extern "C" BOOL WINAPI CloseHandle(HANDLE hObject) {
  return emu::remove_handle(hObject, nullptr) ? TRUE : FALSE;
}
