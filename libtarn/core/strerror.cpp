// Texts of the library's result codes.
#include "libtarn/core/text.h"
#include "libtarn/libtarn.h"

// Looks the code up in a switch and returns a string literal for a known one, which lasts as long
// as the program; any other code is formatted into one static buffer. In both cases the pointer is
// not the caller's to free, and the text of an unknown code has to be copied if it is to outlive
// the next such call.
extern "C" const char* tarn_strerror(int errcode) {
  switch (errcode) {
    case TARN_SUCCESS: return "Success";
    case TARN_ERR_IO: return "Input/Output error";
    case TARN_ERR_INVALID_PARAM: return "Invalid parameter";
    case TARN_ERR_ACCESS: return "Access denied";
    case TARN_ERR_NO_DEVICE: return "No such device";
    case TARN_ERR_NOT_FOUND: return "Requested resource not found";
    case TARN_ERR_BUSY: return "Requested resource busy or similar call already in progress";
    case TARN_ERR_TIMEOUT: return "Operation timed out";
    case TARN_ERR_OVERFLOW: return "Overflow";
    case TARN_ERR_PENDING_INSTALLATION: return "Another installation is detected pending";
    case TARN_ERR_INTERRUPTED: return "System call interrupted";
    case TARN_ERR_RESOURCE: return "Could not allocate resource";
    case TARN_ERR_NOT_SUPPORTED: return "Operation not supported or not implemented";
    case TARN_ERR_EXISTS: return "Resource already exists";
    case TARN_ERR_USER_CANCEL: return "Cancelled by user";
    case TARN_ERR_NEEDS_ADMIN: return "Unable to run process with required administrative privileges";
    case TARN_ERR_WOW64: return "Attempted to use a 32 bit installer on a 64 bit machine";
    case TARN_ERR_INF_SYNTAX: return "The syntax of the inf is invalid";
    case TARN_ERR_CAT_MISSING: return "Unable to locate cat file";
    case TARN_ERR_UNSIGNED: return "System policy has been modified to reject unsigned drivers";
    case TARN_ERR_OTHER: return "Other error";
    default: break;
  }
  // Shared by every caller; the next unknown code overwrites it.
  static char unknown[37];
  // The longest number, -2147483648, makes 15 + 11 characters and a terminator, 27 of the 37
  // bytes, so no int is cut here.
  format_truncated(unknown, sizeof(unknown), "Unknown Error: %d", errcode);
  return unknown;
}
