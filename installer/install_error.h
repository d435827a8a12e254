// What a failed installation or staging call means: the message the tool is
// sent and the status the installer program reports.
#pragma once

#include "platform/win32.h"

// Sends the message of `code` (a Windows or SetupAPI error) and returns its
// status: 0 for the codes after which staging or flagging still makes
// sense, a negative TARN_ERR_* code otherwise. `inf_path` fills the
// messages that name the file.
int map_install_error(DWORD code, const char* inf_path);

// "[code] system text" for `code` (0: the last error), in the system's ANSI
// code page. The text lives in a buffer that the next call reuses.
const char* win_error_text(DWORD code);

// A restore's failed system call: sends "could not <what>: <system text>"
// (the installation's texts above do not apply) and returns the status,
// TARN_ERR_NEEDS_ADMIN for ERROR_ACCESS_DENIED, TARN_ERR_OTHER otherwise.
int map_restore_error(const char* what, DWORD code);
