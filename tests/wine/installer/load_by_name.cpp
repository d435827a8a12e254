// Loads a library by its bare name, as a program that does not restrict the
// search would: the check that a planted library is found at all.
//
//   load_by_name <library>    exits 0 when it loaded, 1 when not
#include "platform/win32.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  HMODULE module = LoadLibraryA(argv[1]);
  if (!module) return 1;
  FreeLibrary(module);
  return 0;
}
