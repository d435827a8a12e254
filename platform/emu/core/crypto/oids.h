// The object identifiers of signed catalogs that the SDK headers of the
// emulation do not name (dotted text, for der::oid): one table for the
// calls that write catalogs (wintrust), sign them (mssign32) and the
// machine's reading of a signed catalog.
#pragma once

namespace emu::oids {

inline constexpr char signed_data[] = "1.2.840.113549.1.7.2";       // PKCS #7 SignedData
inline constexpr char content_type[] = "1.2.840.113549.1.9.3";      // PKCS #9 contentType
inline constexpr char message_digest[] = "1.2.840.113549.1.9.4";    // PKCS #9 messageDigest
inline constexpr char trust_list[] = "1.3.6.1.4.1.311.10.1";        // certificate trust list (CTL)
// wintrust.h's SPC_INDIRECT_DATA_OBJID, for the catalog reader, which is
// built without the SDK headers (the fuzz targets).
inline constexpr char indirect_data[] = "1.3.6.1.4.1.311.2.1.4";
inline constexpr char catalog_list[] = "1.3.6.1.4.1.311.12.1.1";
inline constexpr char catalog_list_member[] = "1.3.6.1.4.1.311.12.1.2";
inline constexpr char catalog_name_value[] = "1.3.6.1.4.1.311.12.2.1";
inline constexpr char catalog_member_info[] = "1.3.6.1.4.1.311.12.2.2";

}  // namespace emu::oids
