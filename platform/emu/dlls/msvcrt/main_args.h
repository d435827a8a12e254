// msvcrt's start-up helper that gives a program its UTF-16 arguments. No SDK
// header declares it; programs bind it by name.
#pragma once

#include <winnt.h>

#ifndef __cdecl
#define __cdecl
#endif

extern "C" {

typedef struct {
  int newmode;
} _startupinfo;

int __cdecl __wgetmainargs(int* argc, WCHAR*** argv, WCHAR*** envp, int expand_wildcards, _startupinfo* start_info);
}
