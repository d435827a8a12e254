// Lookups in the resource table. The table itself is generated at build time
// (payload/embed.py); both lookups are linear walks in table order, so the
// first match wins: an "x86" file stands before its "amd64" namesake.
#include "libtarn/package/resource_table.h"

#include <cstring>

const resource* find_template(const char* name) {
  if (!name) return nullptr;
  for (const resource& r : resource_table) {
    if (r.subdir[0] == '\0' && std::strcmp(r.name, name) == 0) return &r;
  }
  return nullptr;
}

const resource* find_resource(const char* name) {
  if (!name) return nullptr;
  for (const resource& r : resource_table) {
    if (std::strcmp(r.name, name) == 0) return &r;
  }
  return nullptr;
}
