// What the tool and its elevated installer program say to each other over
// their one named pipe: the name, the message codes, the framing.
//
// Installer program to tool: one message per write; the first byte is the
// code, the payload follows (texts with their NUL). Tool to installer: only
// the replies to the three requests, the bytes of the string without a
// terminator, or one 0x00 byte when the value is absent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

// The same literal in both programs.
inline constexpr char INSTALLER_PIPE_NAME[] = "\\\\.\\pipe\\libtarn-installer";

// Sizes of the server end's buffers.
inline constexpr DWORD PIPE_BUFFER_SIZE = 4096;

// Message codes (one byte; the tool reads it as a signed value).
enum pipe_message_code : std::uint8_t {
  PIPE_MSG_PRINT = 0,             // log text + NUL, at most 254 characters
  PIPE_MSG_SYSLOG = 1,            // one line of the system's setup log + NUL
  PIPE_MSG_GET_DEVICE_ID = 2,     // request: the current device's device_id
  PIPE_MSG_GET_HARDWARE_ID = 3,   // request: the current device's hardware_id
  PIPE_MSG_GET_USER_SID = 4,      // request: the invoking user's SID as a string
  PIPE_MSG_TIMEOUT_INFINITE = 5,  // the tool stops timing the installer out
  PIPE_MSG_TIMEOUT_FINITE = 6,    // ... and starts again
  PIPE_MSG_STATUS = 7,            // one signed byte: a result code, 0 to go on
  PIPE_MSG_COMPLETED = 8,         // logged only
  PIPE_MSG_WARNING = 9,           // log text + NUL as PIPE_MSG_PRINT, logged as a warning
};

// The tool's inactivity time-out while it is finite.
inline constexpr std::uint32_t PIPE_TIMEOUT_FINITE_MS = 10000;

// A PIPE_MSG_PRINT (or _WARNING) message is at most this long: code, 254 characters, NUL.
inline constexpr std::size_t PIPE_PRINT_MESSAGE_SIZE = 256;

// Room for one reply to a request, on the installer's side.
inline constexpr std::size_t PIPE_REPLY_BUFFER_SIZE = 512;

// How long one write may take to complete before it is given up.
inline constexpr DWORD PIPE_WRITE_TIMEOUT_MS = 5000;

// Writes one message with a single write on a pipe end opened with
// FILE_FLAG_OVERLAPPED, and waits for that write to complete, so
// that no overlapped record or buffer is left in use behind the caller. A
// write that is still pending after PIPE_WRITE_TIMEOUT_MS is cancelled.
// TRUE when all `length` bytes went out.
BOOL pipe_write_message(HANDLE pipe, const void* data, DWORD length);
