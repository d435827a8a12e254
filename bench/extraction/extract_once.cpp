// One extraction of the embedded payload into the directory given, as a
// whole process (the benchmark times it against `cp -r` of the same tree).
#include <cstdio>

#include "libtarn/libtarn.h"
#include "libtarn/package/extract.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <destination>\n", argv[0]);
    return 2;
  }
  tarn_set_log_level(LOG_WARNING);
  int result = extract_binaries(argv[1]);
  if (result != TARN_SUCCESS) std::fprintf(stderr, "%s\n", tarn_strerror(result));
  return result == TARN_SUCCESS ? 0 : 1;
}
