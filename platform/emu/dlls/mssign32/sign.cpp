// SignerSignEx and SignerFreeSignerContext (mssign32): signs a catalog file
// as Authenticode does, with a PKCS #7 v1.5 SignedData around the unchanged
// trust list, the certificate's key coming from its key container.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/mssign32.h"

#include "core/crypto/der.h"
#include "core/crypto/key_containers.h"
#include "core/crypto/oids.h"
#include "core/files/files.h"
#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/pause_point.h"
#include "core/machine/text.h"

namespace fs = std::filesystem;
namespace der = emu::der;

namespace {

constexpr const char* channel = "mssign32";

// Puts the low 16 bits of a Win32 code under the prefix 0x8007: error 5 becomes 0x80070005. Zero
// stays S_OK, so a helper's result can be passed in directly.
HRESULT from_win32(DWORD e) { return e ? HRESULT(0x80070000u | (e & 0xFFFF)) : S_OK; }

// One DER element inside [begin, end): its header and contents.
struct Element {
  // Both pointers point into the buffer that was parsed, so an Element is usable only while that
  // buffer lives unchanged.
  const std::uint8_t* start = nullptr;
  const std::uint8_t* contents = nullptr;
  std::size_t size = 0;  // of the contents
  std::uint8_t tag = 0;
  const std::uint8_t* end() const { return contents + size; }
};

// Reads the element at one position without looking inside its contents. For the bytes 30 03 02 01
// 05 the header is 2 and the size 3, so end() lands five bytes after start, where a sibling would
// begin. An empty range fails, which is how a missing field stops a chain of reads.
bool read_element(const std::uint8_t* at, const std::uint8_t* end, Element* out) {
  if (at >= end) return false;
  std::size_t n = 0;
  std::size_t header = der::header_length(at, std::size_t(end - at), &n);
  if (!header) return false;
  *out = Element{at, at + header, n, at[0]};
  return true;
}

// The trust list of a catalog file: its complete encoding and its contents
// octets (what the signature's message digest covers).
bool find_trust_list(const der::bytes& file, Element* ctl) {
  const std::uint8_t* end = file.data() + file.size();
  Element content_info, type, explicit0, signed_data, version, digests, inner, inner_type, inner0;
  if (!read_element(file.data(), end, &content_info) || content_info.tag != der::sequence_tag ||
      content_info.end() != end)
    return false;
  der::bytes expected = der::oid(emu::oids::signed_data);
  if (!read_element(content_info.contents, end, &type) || type.tag != der::oid_tag ||
      der::bytes(type.start, type.end()) != expected)
    return false;
  if (!read_element(type.end(), content_info.end(), &explicit0) || explicit0.tag != der::context(0, true) ||
      !read_element(explicit0.contents, explicit0.end(), &signed_data) || signed_data.tag != der::sequence_tag ||
      !read_element(signed_data.contents, signed_data.end(), &version) || version.tag != der::integer_tag ||
      !read_element(version.end(), signed_data.end(), &digests) || digests.tag != der::set_tag ||
      !read_element(digests.end(), signed_data.end(), &inner) || inner.tag != der::sequence_tag ||
      !read_element(inner.contents, inner.end(), &inner_type) || inner_type.tag != der::oid_tag)
    return false;
  expected = der::oid(emu::oids::trust_list);
  if (der::bytes(inner_type.start, inner_type.end()) != expected) return false;
  if (!read_element(inner_type.end(), inner.end(), &inner0) || inner0.tag != der::context(0, true) ||
      !read_element(inner0.contents, inner0.end(), ctl) || ctl->tag != der::sequence_tag)
    return false;
  return true;
}

// Appends to *out, so the caller passes an empty buffer. Returns 0 or a Win32 error; after a
// failed read *out may hold part of the file.
DWORD read_file(const fs::path& path, der::bytes* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return emu::error_from_errno(errno, path);
  std::uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return ERROR_READ_FAULT;
    }
    if (n == 0) break;
    out->insert(out->end(), buffer, buffer + n);
  }
  ::close(fd);
  return 0;
}

// The signed catalog goes to a new file beside the old one, renamed over it
// once it is whole: a full disk leaves the unsigned catalog, never a cut one.
DWORD write_file(const fs::path& path, const der::bytes& data) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return emu::error_from_errno(errno, path);
  if (!emu::host_writable(path)) return ERROR_ACCESS_DENIED;
  fs::path part = path;
  part += ".signing-" + std::to_string(::getpid());
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  if (fd < 0) return emu::error_from_errno(errno, path);
  DWORD e = 0;
  std::size_t done = 0;
  while (!e && done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) e = emu::error_from_errno(n < 0 ? errno : ENOSPC, path);
    else done += std::size_t(n);
  }
  if (::close(fd) != 0 && !e) e = emu::error_from_errno(errno, path);
  if (!e && ::rename(part.c_str(), path.c_str()) != 0) e = emu::error_from_errno(errno, path);
  if (e) ::unlink(part.c_str());
  return e;
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// The signing key: the container the provider info names, else the one the
// certificate's key-provider property links to.
HRESULT find_key(PCCERT_CONTEXT cert, const SIGNER_PROVIDER_INFO* provider, Key* key) {
  // Both branches below reduce their source to a container name, a keyset and a key spec, which
  // the shared code at the end checks and loads. With provider info the keyset flag stays false.
  std::string container;
  bool machine_keyset = false;
  DWORD spec = AT_SIGNATURE;
  if (provider) {
    if (provider->cbSize < sizeof(SIGNER_PROVIDER_INFO) || provider->dwPvkChoice != PVK_TYPE_KEYCONTAINER) {
      if (provider->dwPvkChoice == PVK_TYPE_FILE_NAME) {
        EMU_NOT_IMPLEMENTED(channel, "private keys from .pvk files");
        return E_NOTIMPL;
      }
      return E_INVALIDARG;
    }
    if (!provider->pwszKeyContainer) return E_INVALIDARG;
    container = emu::to_utf8(provider->pwszKeyContainer);
    // A key spec of zero in the provider info means the signature key. The certificate property
    // gets no such default: a zero there ends in NTE_BAD_KEY below.
    spec = provider->dwKeySpec ? provider->dwKeySpec : DWORD(AT_SIGNATURE);
  } else {
    DWORD size = 0;
    // The first call, without a buffer, only asks for the size.
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size))
      return HRESULT(CRYPT_E_NO_KEY_PROPERTY);
    // Whole 64-bit words keep the storage aligned for a structure with pointers in it. The added
    // word covers the remainder of the division: 20 bytes give 20 / 8 + 1 = 3 words, or 24 bytes.
    std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size))
      return HRESULT(CRYPT_E_NO_KEY_PROPERTY);
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    if (!info->pwszContainerName) return HRESULT(CRYPT_E_NO_KEY_PROPERTY);
    // The name is converted into a string of its own here, since the buffer goes away at the end
    // of this branch.
    container = emu::to_utf8(info->pwszContainerName);
    machine_keyset = info->dwFlags & CRYPT_MACHINE_KEYSET;
    spec = info->dwKeySpec;
  }
  if (spec != AT_SIGNATURE && spec != AT_KEYEXCHANGE) return HRESULT(NTE_BAD_KEY);
  // A separate test lets the caller tell a missing container (NTE_BAD_KEYSET) from a container
  // without the wanted key (NTE_NO_KEY).
  if (!emu::crypto::container_exists(container, machine_keyset)) return HRESULT(NTE_BAD_KEYSET);
  key->reset(emu::crypto::load_container_key(
      container, machine_keyset, spec == AT_SIGNATURE ? emu::crypto::KeySpec::signature : emu::crypto::KeySpec::exchange));
  return *key ? S_OK : HRESULT(NTE_NO_KEY);
}

// Hashes the data with md and signs the hash in one go; an RSA key uses OpenSSL's default PKCS #1
// v1.5 padding. An empty result means failure.
der::bytes sign_bytes(EVP_PKEY* key, const EVP_MD* md, const der::bytes& data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t size = 0;
  // With no output buffer EVP_DigestSign gives the largest possible size; the second call gives
  // the real one, hence the resize after it.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, data.data(), data.size()) != 1)
    return {};
  der::bytes signature(size);
  if (EVP_DigestSign(ctx.get(), signature.data(), &size, data.data(), data.size()) != 1) return {};
  signature.resize(size);
  return signature;
}

der::bytes digest_of(const EVP_MD* md, const std::uint8_t* data, std::size_t size) {
  der::bytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  if (EVP_Digest(data, size, out.data(), &n, md, nullptr) != 1) return {};
  out.resize(n);
  return out;
}

// Checks the records and returns the file to sign, or an error.
HRESULT check_arguments(DWORD flags, const SIGNER_SUBJECT_INFO* subject, const SIGNER_CERT* signer,
                        const SIGNER_SIGNATURE_INFO* signature, LPCWSTR timestamp, PCRYPT_ATTRIBUTES request,
                        fs::path* file) {
  // Null pointers are ruled out first, then cbSize, because the fields read further down exist
  // only if the caller's structure is large enough. Malformed input gives E_INVALIDARG, while a
  // valid request that is not emulated is reported and gives E_NOTIMPL.
  if (!subject || !signer || !signature) return E_INVALIDARG;
  if (subject->cbSize < sizeof(SIGNER_SUBJECT_INFO) || signer->cbSize < sizeof(SIGNER_CERT) ||
      signature->cbSize < sizeof(SIGNER_SIGNATURE_INFO))
    return E_INVALIDARG;
  if (flags || timestamp || request) {
    EMU_NOT_IMPLEMENTED(channel, "flags, time stamping or request attributes");
    return E_NOTIMPL;
  }
  if (subject->dwSubjectChoice != SIGNER_SUBJECT_FILE) {
    if (subject->dwSubjectChoice == SIGNER_SUBJECT_BLOB) {
      EMU_NOT_IMPLEMENTED(channel, "blob subjects");
      return E_NOTIMPL;
    }
    return E_INVALIDARG;
  }
  const SIGNER_FILE_INFO* fi = subject->pSignerFileInfo;
  if (!fi || fi->cbSize < sizeof(SIGNER_FILE_INFO) || !fi->pwszFileName) return E_INVALIDARG;
  // Null and INVALID_HANDLE_VALUE both count as no handle, leaving the file name to identify the
  // subject.
  if (fi->hFile && fi->hFile != INVALID_HANDLE_VALUE) {
    EMU_NOT_IMPLEMENTED(channel, "subjects given by an open file handle");
    return E_NOTIMPL;
  }
  if (signer->dwCertChoice != SIGNER_CERT_STORE) {
    if (signer->dwCertChoice == SIGNER_CERT_SPC_FILE || signer->dwCertChoice == SIGNER_CERT_SPC_CHAIN) {
      EMU_NOT_IMPLEMENTED(channel, "certificates from .spc files");
      return E_NOTIMPL;
    }
    return E_INVALIDARG;
  }
  const SIGNER_CERT_STORE_INFO* store = signer->pCertStoreInfo;
  if (!store || store->cbSize < sizeof(SIGNER_CERT_STORE_INFO) || !store->pSigningCert ||
      !store->pSigningCert->pbCertEncoded)
    return E_INVALIDARG;
  if (signature->dwAttrChoice != SIGNER_NO_ATTR) {
    EMU_NOT_IMPLEMENTED(channel, "Authenticode name and information attributes");
    return E_NOTIMPL;
  }
  // A list that is present but has no attributes is accepted.
  if (signature->psUnauthenticated && signature->psUnauthenticated->cAttr) {
    EMU_NOT_IMPLEMENTED(channel, "unauthenticated attributes");
    return E_NOTIMPL;
  }
  if (DWORD e = emu::resolve_path(fi->pwszFileName, file)) return from_win32(e);
  return S_OK;
}

// --- SignerSignEx's steps --------------------------------------------------------

// The hash the signature is made with, and its OID.
struct Digest {
  const EVP_MD* md;
  const char* oid;
};

HRESULT choose_digest(ALG_ID hash, Digest* digest) {
  if (hash == CALG_SHA_256) {
    *digest = {EVP_sha256(), szOID_NIST_sha256};
  } else if (hash == CALG_SHA1) {
    *digest = {EVP_sha1(), szOID_OIWSEC_sha1};
  } else {
    return HRESULT(NTE_BAD_ALGID);
  }
  return S_OK;
}

// The signer's certificate and the private key that belongs to it.
HRESULT load_signer(PCCERT_CONTEXT cert_context, const SIGNER_PROVIDER_INFO* provider, Cert* cert, Key* key) {
  const unsigned char* p = cert_context->pbCertEncoded;
  cert->reset(d2i_X509(nullptr, &p, long(cert_context->cbCertEncoded)));
  if (!*cert) return HRESULT(CRYPT_E_ASN1_BADTAG);
  if (HRESULT hr = find_key(cert_context, provider, key); hr != S_OK) return hr;
  if (X509_check_private_key(cert->get(), key->get()) != 1) return HRESULT(NTE_BAD_KEY);
  return S_OK;
}

// The file's bytes and the trust list in them: only catalogs are signed
// here; PE images and other subjects are not.
HRESULT read_catalog(const fs::path& file, der::bytes* content, Element* ctl) {
  if (DWORD e = read_file(file, content)) return from_win32(e);
  if (find_trust_list(*content, ctl)) return S_OK;
  if (content->size() >= 2 && (*content)[0] == 'M' && (*content)[1] == 'Z') {
    EMU_NOT_IMPLEMENTED(channel, "signing PE images");
    return E_NOTIMPL;
  }
  return HRESULT(TRUST_E_SUBJECT_FORM_UNKNOWN);
}

// One attribute the caller adds; each value is a complete encoding, taken
// as the caller passed it.
HRESULT caller_attribute(const CRYPT_ATTRIBUTE& a, der::bytes* out) {
  der::bytes type = a.pszObjId ? der::oid(a.pszObjId) : der::bytes{};
  if (type.empty() || (a.cValue && !a.rgValue)) return E_INVALIDARG;
  std::vector<der::bytes> values;
  for (DWORD v = 0; v < a.cValue; ++v) {
    Element check;
    const std::uint8_t* b = a.rgValue[v].pbData;
    if (!b || !read_element(b, b + a.rgValue[v].cbData, &check) || check.end() != b + a.rgValue[v].cbData)
      return HRESULT(CRYPT_E_ASN1_BADTAG);
    values.emplace_back(b, b + a.rgValue[v].cbData);
  }
  *out = der::tlv(der::sequence_tag, der::concat({type, der::set_of(std::move(values))}));
  return S_OK;
}

// The signed attributes, as the SET OF that is signed: the content type,
// the digest of the trust list, then the caller's.
HRESULT signed_attributes(const der::bytes& message_digest, const CRYPT_ATTRIBUTES* extra, der::bytes* out) {
  std::vector<der::bytes> attributes;
  attributes.push_back(
      der::sequence({der::oid(emu::oids::content_type), der::set_of({der::oid(emu::oids::trust_list)})}));
  attributes.push_back(
      der::sequence({der::oid(emu::oids::message_digest), der::set_of({der::octet_string(message_digest)})}));
  for (DWORD i = 0; extra && i < extra->cAttr; ++i) {
    attributes.emplace_back();
    if (HRESULT hr = caller_attribute(extra->rgAttr[i], &attributes.back()); hr != S_OK) return hr;
  }
  *out = der::set_of(std::move(attributes));
  return S_OK;
}

// The signer's IssuerAndSerialNumber.
HRESULT issuer_and_serial(X509* cert, der::bytes* out) {
  unsigned char* issuer_der = nullptr;
  int issuer_size = i2d_X509_NAME(X509_get_issuer_name(cert), &issuer_der);
  unsigned char* serial_der = nullptr;
  int serial_size = i2d_ASN1_INTEGER(X509_get_serialNumber(cert), &serial_der);
  HRESULT hr = HRESULT(CRYPT_E_ASN1_BADTAG);
  if (issuer_size > 0 && serial_size > 0) {
    *out = der::sequence(
        {der::bytes(issuer_der, issuer_der + issuer_size), der::bytes(serial_der, serial_der + serial_size)});
    hr = S_OK;
  }
  OPENSSL_free(issuer_der);
  OPENSSL_free(serial_der);
  return hr;
}

// The signed catalog: a SignedData of the trust list, byte for byte, the
// certificate and one SignerInfo.
der::bytes signed_catalog(const Element& ctl, const Digest& digest, PCCERT_CONTEXT cert_context,
                          const der::bytes& signer_id, der::bytes attributes, const der::bytes& signature) {
  attributes[0] = der::context(0, true);  // [0] IMPLICIT on the wire
  der::bytes signer_info = der::sequence({der::integer(1), signer_id, der::algorithm(digest.oid), attributes,
                                          der::algorithm(szOID_RSA_RSA), der::octet_string(signature)});
  der::bytes inner = der::sequence(
      {der::oid(emu::oids::trust_list), der::tlv(der::context(0, true), der::bytes(ctl.start, ctl.end()))});
  der::bytes certificate(cert_context->pbCertEncoded, cert_context->pbCertEncoded + cert_context->cbCertEncoded);
  der::bytes signed_data = der::sequence({der::integer(1), der::set_of({der::algorithm(digest.oid)}), inner,
                                          der::tlv(der::context(0, true), certificate), der::set_of({signer_info})});
  return der::sequence({der::oid(emu::oids::signed_data), der::tlv(der::context(0, true), signed_data)});
}

SIGNER_CONTEXT* new_signer_context(const der::bytes& blob) {
  auto* context = new SIGNER_CONTEXT{};
  context->cbSize = sizeof(SIGNER_CONTEXT);
  context->cbBlob = DWORD(blob.size());
  context->pbBlob = new BYTE[blob.size()];
  std::memcpy(context->pbBlob, blob.data(), blob.size());
  return context;
}

}  // namespace

extern "C" HRESULT WINAPI SignerSignEx(DWORD dwFlags, SIGNER_SUBJECT_INFO* pSubjectInfo, SIGNER_CERT* pSignerCert,
                                       SIGNER_SIGNATURE_INFO* pSignatureInfo, SIGNER_PROVIDER_INFO* pProviderInfo,
                                       LPCWSTR pwszHttpTimeStamp, PCRYPT_ATTRIBUTES psRequest, LPVOID pSipData,
                                       SIGNER_CONTEXT** ppSignerContext) {
  (void)pSipData;
  emu::pause_point("SignerSignEx");
  if (ppSignerContext) *ppSignerContext = nullptr;
  fs::path file;
  HRESULT hr = check_arguments(dwFlags, pSubjectInfo, pSignerCert, pSignatureInfo, pwszHttpTimeStamp, psRequest, &file);
  if (hr != S_OK) return hr;
  if (auto fault = emu::fault_error<"SignerSignEx">()) return HRESULT(*fault);

  Digest digest{};
  if ((hr = choose_digest(pSignatureInfo->algidHash, &digest)) != S_OK) return hr;
  PCCERT_CONTEXT cert_context = pSignerCert->pCertStoreInfo->pSigningCert;
  Cert cert(nullptr, X509_free);
  Key key(nullptr, EVP_PKEY_free);
  if ((hr = load_signer(cert_context, pProviderInfo, &cert, &key)) != S_OK) return hr;
  der::bytes content;
  Element ctl;
  if ((hr = read_catalog(file, &content, &ctl)) != S_OK) return hr;

  der::bytes attributes;
  hr = signed_attributes(digest_of(digest.md, ctl.contents, ctl.size), pSignatureInfo->psAuthenticated, &attributes);
  if (hr != S_OK) return hr;
  der::bytes signature = sign_bytes(key.get(), digest.md, attributes);
  if (signature.empty()) return HRESULT(NTE_BAD_KEY);
  der::bytes signer_id;
  if ((hr = issuer_and_serial(cert.get(), &signer_id)) != S_OK) return hr;

  der::bytes out = signed_catalog(ctl, digest, cert_context, signer_id, std::move(attributes), signature);
  if (DWORD e = write_file(file, out)) return from_win32(e);
  emu::trace(channel, "SignerSignEx: signed %s", file.c_str());
  if (ppSignerContext) *ppSignerContext = new_signer_context(out);
  return S_OK;
}

// Matches the allocations in SignerSignEx: new[] for the blob and new for the context, with the
// blob freed first because its pointer is in the context. Null is accepted.
extern "C" HRESULT WINAPI SignerFreeSignerContext(SIGNER_CONTEXT* pSignerContext) {
  if (pSignerContext) {
    delete[] pSignerContext->pbBlob;
    delete pSignerContext;
  }
  return S_OK;
}
