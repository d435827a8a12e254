// Installing a certificate carried by the program as a Trusted Publisher.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libtarn/libtarn.h"
#include "libtarn/package/resource_table.h"
#include "platform/win32.h"

// The warning shown before a publisher is trusted, naming its organization
// and, in parentheses, its unit; cut to `size` - 1 characters.
void format_trusted_publisher_warning(char* buffer, std::size_t size, const char* organization, const char* unit);

// Adds the DER certificate to the local machine's "TrustedPublisher" store,
// after the user's confirmation unless `no_prompt`. True when it is there.
bool AddCertToTrustedPublisher(const BYTE* cert_data, DWORD cert_size, bool no_prompt, HWND parent_window);

// tarn_install_trusted_certificate over `table` (`count` entries), then
// `user_table` (`user_count` entries), instead of the program's own resource
// table and user files; the first entry named `cert_name` is installed.
int install_trusted_certificate_from(const char* cert_name, const tarn_cert_options* options, const resource* table,
                                     std::size_t count, const resource* user_table, std::size_t user_count);
