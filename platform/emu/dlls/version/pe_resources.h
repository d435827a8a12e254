// The version resource of a PE image (PE32 or PE32+), found the way the
// loader finds resources: the resource directory of the optional header,
// type RT_VERSION (16), name VS_VERSION_INFO (1) or else the first, the
// first language.
#pragma once

#include <cstddef>
#include <span>

#include <winnt.h>

namespace emu {

struct ResourceSpan {
  std::size_t offset = 0;  // in the file
  std::size_t size = 0;
};

// 0 and the resource's place in `image`, or ERROR_BAD_EXE_FORMAT (damaged
// headers), ERROR_RESOURCE_DATA_NOT_FOUND (not a PE image, or no resources),
// ERROR_RESOURCE_TYPE_NOT_FOUND (no version resource),
// ERROR_RESOURCE_NAME_NOT_FOUND, ERROR_RESOURCE_LANG_NOT_FOUND.
DWORD find_version_resource(std::span<const BYTE> image, ResourceSpan* found);

}  // namespace emu
