// Holds a named mutex of the machine from a process of its own:
//
//   hold_mutex <name> <arrived file> <release file>
//
// creates <name> owned, then creates <arrived file> and waits until
// <release file> exists (at most two minutes). Exit status 0, 1 when the
// mutex could not be created or already existed.
#include <cstdio>

#include "platform/win32.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hold_mutex <name> <arrived file> <release file>\n");
    return 2;
  }
  HANDLE mutex = CreateMutexA(nullptr, TRUE, argv[1]);
  if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) return 1;
  if (FILE* f = std::fopen(argv[2], "w")) std::fclose(f);
  for (int i = 0; i < 12000; ++i) {
    if (FILE* f = std::fopen(argv[3], "r")) {
      std::fclose(f);
      break;
    }
    Sleep(10);
  }
  CloseHandle(mutex);
  return 0;
}
