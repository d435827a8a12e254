// The shared library (libtarn.dll, libtarn.so) is the static library whole;
// which of its names are exported is said by libtarn.def, not here.
#include "libtarn/libtarn.h"
