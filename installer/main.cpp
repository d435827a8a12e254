// Placeholder for the installer program: it prints its usage and exits with
// an error. It stands in the package (installer_x86.exe, installer_x64.exe)
// until the real installer program is built here.
#include <cstdio>

#include "libtarn/libtarn.h"

int main(int argc, char** argv) {
  std::printf("usage: %s <inf_name>\n", argc > 0 && argv[0] ? argv[0] : "installer");
  std::printf("(placeholder installer program: it installs nothing)\n");
  return TARN_ERR_NOT_SUPPORTED;
}
