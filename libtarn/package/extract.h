// Writes the whole payload of the resource table into a package directory.
#pragma once

// TARN_SUCCESS when all payload files were written, else the first error.
int extract_binaries(const char* path);

// Writes only the installer programs (installer_x86.exe, installer_x64.exe)
// into `path`: all that a restore runs. TARN_SUCCESS or the first error.
int extract_installers(const char* path);
