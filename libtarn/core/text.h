// UTF-8 wrappers of Windows calls, the text of a Windows error code, and
// truncating formatting into fixed buffers; the conversions themselves are
// common/text.h.
#pragma once

#include <cstddef>

#include "common/compiler.h"
#include "common/text.h"
#include "platform/win32.h"

// UTF-8 forms of the wide Windows calls; the last error on return is the wide
// call's own (or ERROR_BAD_LENGTH / ERROR_INVALID_DATA as documented).

// The record's size field must be sizeof(STARTUPINFOA), else ERROR_BAD_LENGTH
// and nothing is started; the caller's record is not changed.
BOOL create_process_utf8(const char* application_name, char* command_line,
                         LPSECURITY_ATTRIBUTES process_attributes, LPSECURITY_ATTRIBUTES thread_attributes,
                         BOOL inherit_handles, DWORD creation_flags, LPVOID environment,
                         const char* current_directory, LPSTARTUPINFOA startup_info,
                         LPPROCESS_INFORMATION process_information);

// cbSize must be sizeof(SHELLEXECUTEINFOA), else ERROR_BAD_LENGTH; hInstApp
// and hProcess are copied back into the caller's record.
BOOL shell_execute_ex_utf8(SHELLEXECUTEINFOA* info);

char* get_env_utf8(const char* name);  // none when missing or empty

// The full path in UTF-8 into `buffer` (buffer_length bytes, and as many wide
// characters for the system call); returns the bytes written including the
// terminator, or 0. A full path that does not fit gives 0 with
// ERROR_INSUFFICIENT_BUFFER; a file-part pointer gives 0 with
// ERROR_INVALID_DATA (it would point into a temporary wide copy).
DWORD get_full_path_utf8(const char* path, DWORD buffer_length, char* buffer, char** file_part);

// "[0x%08lX] <English system text>"; code 0 means the thread's last error.
// The text lives in a static buffer until the next call; on return the
// thread's last error is `code`.
const char* windows_error_text(DWORD code);

// snprintf into a fixed buffer with truncation: at most size-1 characters and
// a terminator; returns -1 when the text had to be cut.
int format_truncated(char* buffer, std::size_t size, const char* format, ...) TARN_PRINTF_FORMAT(3, 4);
