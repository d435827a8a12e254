// Emulated io.h: the C run-time's descriptors over Windows handles. The
// descriptors are the host's own, so the rest of the C library works on them.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "windows.h"

// The CRT's open flags (fcntl.h on Windows); the host's fcntl.h lacks them.
#define _O_RDONLY 0x0000
#define _O_WRONLY 0x0001
#define _O_RDWR 0x0002
#define _O_APPEND 0x0008
#define _O_TEXT 0x4000
#define _O_BINARY 0x8000

#ifdef __cplusplus
extern "C" {
#endif

// Wraps a file handle in a descriptor that takes over the handle: closing
// the descriptor (or a stream over it) closes the file, and the handle value
// must not be closed again. Returns -1 on failure.
int _open_osfhandle(intptr_t osfhandle, int flags);
FILE* _fdopen(int fd, const char* mode);
int _close(int fd);

#ifdef __cplusplus
}
#endif
