// The parts of catalog creation that need no platform: member tags, file
// types by extension, ASCII lower-casing.
#pragma once

#include <cstddef>

#include "common/text.h"
#include "platform/win32.h"

enum class catalog_file_type { unhandled, pe, inf };

constexpr std::size_t catalog_hash_size = 20;
constexpr std::size_t catalog_tag_length = 2 * catalog_hash_size;

// The member tag: the hash as upper-case hexadecimal digits, terminated.
void catalog_member_tag(const BYTE hash[catalog_hash_size], WCHAR tag[catalog_tag_length + 1]);

// By the text after the last '.' of a bare name, compared in lower case: dll,
// sys and exe are PE files, inf is an INF file. A name without a '.', or
// whose only '.' is its first character, is not handled.
catalog_file_type catalog_type_of(const char* name);
