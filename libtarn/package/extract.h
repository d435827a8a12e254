// Writes the whole payload of the resource table into a package directory.
#pragma once

#include <cstddef>

struct resource;

// TARN_SUCCESS when all payload files were written, else the first error.
int extract_binaries(const char* path);

// Writes only the installer programs (installer_x86.exe, installer_x64.exe)
// into `path`: all that a restore runs. TARN_SUCCESS or the first error.
int extract_installers(const char* path);

// Asks the system to bring the bytes of `count` entries in at once before
// they are written: read as they are written, they come in a page at a time
// (on the host, a third of the extraction's time). Only a hint: nothing is
// done where the system lacks PrefetchVirtualMemory (before Windows 8).
void prefetch_resources(const resource* const* entries, std::size_t count);
