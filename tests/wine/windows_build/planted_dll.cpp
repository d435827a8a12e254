// A DLL planted beside the tool under a system library's name: loading it
// announces itself on the standard output.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    static const char text[] = "planted DLL loaded\n";
    DWORD done = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, sizeof text - 1, &done, nullptr);
  }
  return TRUE;
}
