/* Linked by lld-link against libtarn.lib alone, without a C runtime: its
 * exit code, 42, says that the import library resolved an entry and the DLL
 * answered through it. */
#include "libtarn.h"

int probe_start(void) {
  const char* text = tarn_strerror(TARN_ERR_INVALID_PARAM);
  return text[0] == 'I' && text[8] == 'p' ? 42 : 1; /* "Invalid parameter" */
}
