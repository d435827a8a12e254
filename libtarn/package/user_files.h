// Directories and files created for the invoking user: the user's SID is set
// as the owner in the security descriptor of every creation.
#pragma once

#include <cstdio>

#include "platform/win32.h"

// A local-heap copy of the current user's SID (LocalFree it), or nullptr.
PSID GetSid();

// Makes sure the directory `path` (UTF-8) exists, creating missing levels.
// TARN_SUCCESS, or TARN_ERR_ACCESS / TARN_ERR_INVALID_PARAM / TARN_ERR_RESOURCE.
int check_dir(const char* path);

// Creates (or truncates) the file `path` (UTF-8) for writing and returns a
// stream over it, or nullptr. `mode` must contain "w"; with "x" as well, a
// file that exists is left as it is and the call fails (ERROR_FILE_EXISTS).
FILE* fopen_as_userU(const char* path, const char* mode);

// Deletes the file `path` (UTF-8) that a write could not finish, so that no
// cut file stays under its real name. The thread's last error is kept.
void remove_unfinished_file(const char* path);
