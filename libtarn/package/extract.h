// Writes the whole payload of the resource table into a package directory.
#pragma once

// TARN_SUCCESS when all payload files were written, else the first error.
int extract_binaries(const char* path);
