// The catalog file (.cat) of a driver package.
#pragma once

// Writes the catalog `cat_path` for the package in `directory`: the hardware
// ID and target systems as attributes, then one member for each of the
// `count` files named in `file_names` (names relative to `directory`).
// True when the catalog was written.
bool CreateCat(const char* cat_path, const char* hardware_id, const char* directory, const char** file_names,
               unsigned count);
