// Catalog functions of wintrust.dll (CryptCAT*, CryptCATAdmin*): what the
// product calls to write a driver catalog and to hash its files.
#pragma once

#include "winnt.h"
#include "guiddef.h"
#include "wincrypt.h"

#ifdef __cplusplus
extern "C" {
#endif

// How CryptCATOpen treats the file: start a new catalog, open or create one, or demand one that
// exists.
#define CRYPTCAT_OPEN_CREATENEW 0x00000001
#define CRYPTCAT_OPEN_ALWAYS 0x00000002
#define CRYPTCAT_OPEN_EXISTING 0x00000004

#define CRYPTCAT_VERSION_1 0x100
#define CRYPTCAT_VERSION_2 0x200

// These flags are ORed into one dwAttrTypeAndAction. The low bits tell how the name is given, the
// middle ones how the data is encoded, the top ones whether the attribute is authenticated:
// 0x10000000 | 0x00010000 | 0x00000001 = 0x10010001 is an authenticated attribute with a plain
// name and text data.
#define CRYPTCAT_ATTR_NAMEASCII 0x00000001
#define CRYPTCAT_ATTR_NAMEOBJID 0x00000002
#define CRYPTCAT_ATTR_DATAASCII 0x00010000
#define CRYPTCAT_ATTR_DATABASE64 0x00020000
#define CRYPTCAT_ATTR_DATAREPLACE 0x00040000
#define CRYPTCAT_ATTR_NO_AUTO_COMPAT_ENTRY 0x01000000
#define CRYPTCAT_ATTR_AUTHENTICATED 0x10000000
#define CRYPTCAT_ATTR_UNAUTHENTICATED 0x20000000

// wincrypt.h in the SDK; repeated here (an identical typedef) for CRYPTCATSTORE.
typedef void* HCRYPTMSG;

// mssip.h in the SDK; mscat.h includes it there.
typedef struct SIP_INDIRECT_DATA_ {
    // Describes what was hashed; the digest below means something only together with the algorithm
    // beside it.
    CRYPT_ATTRIBUTE_TYPE_VALUE Data;
    CRYPT_ALGORITHM_IDENTIFIER DigestAlgorithm;
    CRYPT_HASH_BLOB Digest;
} SIP_INDIRECT_DATA, *PSIP_INDIRECT_DATA;

typedef struct CRYPTCATSTORE_ {
    DWORD cbStruct;
    DWORD dwPublicVersion;
    LPWSTR pwszP7File;
    HCRYPTPROV hProv;
    DWORD dwEncodingType;
    DWORD fdwStoreFlags;
    HANDLE hReserved;
    HANDLE hAttrs;
    HCRYPTMSG hCryptMsg;
    HANDLE hSorted;
} CRYPTCATSTORE;

typedef struct CRYPTCATMEMBER_ {
    DWORD cbStruct;
    LPWSTR pwszReferenceTag;
    LPWSTR pwszFileName;
    GUID gSubjectType;
    DWORD fdwMemberFlags;
    // The decoded view of the member's hash data; sEncodedIndirectData further down holds the
    // encoded bytes of the same thing.
    struct SIP_INDIRECT_DATA_* pIndirectData;
    DWORD dwCertVersion;
    DWORD dwReserved;
    HANDLE hReserved;
    CRYPT_ATTR_BLOB sEncodedIndirectData;
    CRYPT_ATTR_BLOB sEncodedMemberInfo;
} CRYPTCATMEMBER, *PCRYPTCATMEMBER;

typedef struct CRYPTCATATTRIBUTE_ {
    DWORD cbStruct;
    LPWSTR pwszReferenceTag;
    DWORD dwAttrTypeAndAction;
    // Counts bytes, not characters, so for wide text it is twice the number of WCHARs.
    DWORD cbValue;
    BYTE* pbValue;
    DWORD dwReserved;
} CRYPTCATATTRIBUTE, *PCRYPTCATATTRIBUTE;

// The admin context is a separate handle from the one CryptCATOpen returns; each has its own
// closing function and they can't be swapped.
typedef HANDLE HCATADMIN;
typedef HANDLE HCATINFO;

// Failure is INVALID_HANDLE_VALUE, so a test against NULL alone misses it.
HANDLE WINAPI CryptCATOpen(LPWSTR pwszFileName, DWORD fdwOpenFlags, HCRYPTPROV hProv, DWORD dwPublicVersion,
                           DWORD dwEncodingType);
BOOL WINAPI CryptCATClose(HANDLE hCatalog);
CRYPTCATATTRIBUTE* WINAPI CryptCATPutCatAttrInfo(HANDLE hCatalog, LPWSTR pwszReferenceTag, DWORD dwAttrTypeAndAction,
                                                 DWORD cbData, BYTE* pbData);
// The returned member belongs to the catalog and must not be freed. It is what CryptCATPutAttrInfo
// takes to attach attributes, so members are added before their attributes.
CRYPTCATMEMBER* WINAPI CryptCATPutMemberInfo(HANDLE hCatalog, LPWSTR pwszFileName, LPWSTR pwszReferenceTag,
                                             GUID* pgSubjectType, DWORD dwCertVersion, DWORD cbSIPIndirectData,
                                             BYTE* pbSIPIndirectData);
CRYPTCATATTRIBUTE* WINAPI CryptCATPutAttrInfo(HANDLE hCatalog, CRYPTCATMEMBER* pCatMember, LPWSTR pwszReferenceTag,
                                              DWORD dwAttrTypeAndAction, DWORD cbData, BYTE* pbData);
// Writes the catalog out. It has to come after the last member and attribute and before
// CryptCATClose, which ends the handle.
BOOL WINAPI CryptCATPersistStore(HANDLE hCatalog);

BOOL WINAPI CryptCATAdminAcquireContext(HCATADMIN* phCatAdmin, const GUID* pgSubsystem, DWORD dwFlags);
BOOL WINAPI CryptCATAdminReleaseContext(HCATADMIN hCatAdmin, DWORD dwFlags);
// `pcbHash` goes in as the size of the buffer and comes back as the size of the hash, 20 bytes for
// SHA-1. The file must be open for reading.
BOOL WINAPI CryptCATAdminCalcHashFromFileHandle(HANDLE hFile, DWORD* pcbHash, BYTE* pbHash, DWORD dwFlags);

#ifdef __cplusplus
}
#endif
