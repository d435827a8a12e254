/*
 * The result codes of libtarn's entries, which the installer program also
 * returns as its exit code: one definition for both. Plain C; the SDK's
 * libtarn.h holds this text in place of its #include.
 */
#ifndef TARN_ERROR_H
#define TARN_ERROR_H

enum tarn_error {
  TARN_SUCCESS = 0,
  TARN_ERR_IO = -1,
  TARN_ERR_INVALID_PARAM = -2,
  TARN_ERR_ACCESS = -3,
  TARN_ERR_NO_DEVICE = -4,
  TARN_ERR_NOT_FOUND = -5,
  TARN_ERR_BUSY = -6,
  TARN_ERR_TIMEOUT = -7,
  TARN_ERR_OVERFLOW = -8,
  TARN_ERR_PENDING_INSTALLATION = -9,
  TARN_ERR_INTERRUPTED = -10,
  TARN_ERR_RESOURCE = -11,
  TARN_ERR_NOT_SUPPORTED = -12,
  TARN_ERR_EXISTS = -13,
  TARN_ERR_USER_CANCEL = -14,
  TARN_ERR_NEEDS_ADMIN = -15,
  TARN_ERR_WOW64 = -16,
  TARN_ERR_INF_SYNTAX = -17,
  TARN_ERR_CAT_MISSING = -18,
  TARN_ERR_UNSIGNED = -19,
  TARN_ERR_OTHER = -99
};

#endif
