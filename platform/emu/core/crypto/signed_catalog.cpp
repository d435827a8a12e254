/*
 * Turns the bytes of a catalog into a SignedCatalog holding the parsed PKCS #7 structure and the
 * set of member digests. SignedCatalog::read first checks the content type and the digest
 * algorithms, then the signature over the trust list, and collects the digests last. The digest
 * walk works on plain DER through der_children and checks no signature itself, so its result means
 * little unless read has succeeded. Certificates handed out later still belong to the PKCS #7
 * structure, which copies of a catalog share.
 */
#include "core/crypto/signed_catalog.h"

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509_vfy.h>

#include "core/crypto/der.h"
#include "core/crypto/oids.h"

namespace emu {

// High half of each byte first: the bytes 0A FF give "0AFF". Digests are compared as strings, so
// the case of the digits matters.
std::string digest_hex(const std::uint8_t* data, std::size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

namespace {


struct VerifyStoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct ContentBioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
// Frees the stack but not its certificates, which PKCS7_get0_signers lends from the PKCS #7
// structure. Freeing them here would release them twice.
struct SignersFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};

// The children of a constructed DER value.
std::vector<std::pair<const std::uint8_t*, std::size_t>> der_children(const std::uint8_t* data, std::size_t size) {
  // Each entry is a pointer into the caller's buffer and the size of the child's whole encoding.
  // For 30 06 02 01 05 04 01 AA the result is two entries of 3 bytes: 02 01 05 and 04 01 AA.
  std::vector<std::pair<const std::uint8_t*, std::size_t>> out;
  std::size_t content = 0;
  std::size_t header = der::header_length(data, size, &content);
  if (!header) return out;
  const std::uint8_t* p = data + header;
  const std::uint8_t* end = p + content;
  while (p < end) {
    std::size_t len = 0;
    std::size_t h = der::header_length(p, static_cast<std::size_t>(end - p), &len);
    // A malformed child ends the walk, but the children before it are still returned, so callers
    // check counts and tags themselves.
    if (!h) break;
    out.emplace_back(p, h + len);
    p += h + len;
  }
  return out;
}

// Compares whole encodings, tag and length included, as der::oid builds them. The size test comes
// first so that std::equal stays inside `value`.
bool is_oid(std::pair<const std::uint8_t*, std::size_t> value, const der::bytes& oid) {
  return value.second == oid.size() && std::equal(oid.begin(), oid.end(), value.first);
}

}  // namespace

// For every subject, the digest of its SPC_INDIRECT_DATA attribute.
std::set<std::string> trust_list_digests(const std::uint8_t* ctl, std::size_t size) {
  std::set<std::string> digests;
  const der::bytes indirect = der::oid(oids::indirect_data);
  // Counts just the SEQUENCE fields, so integers, octet strings or times between them do not shift
  // the position of the third.
  int sequences = 0;
  for (auto [field, field_size] : der_children(ctl, size)) {
    if (field[0] != der::sequence_tag) continue;
    // subjectUsage, subjectAlgorithm, then trustedSubjects.
    if (++sequences != 3) continue;
    for (auto [subject, subject_size] : der_children(field, field_size)) {
      auto parts = der_children(subject, subject_size);
      // A subject is its identifier followed by a SET of attributes; one of another shape is
      // skipped without ending the walk.
      if (parts.size() < 2 || parts[1].first[0] != der::set_tag) continue;
      for (auto [attribute, attribute_size] : der_children(parts[1].first, parts[1].second)) {
        auto at = der_children(attribute, attribute_size);
        if (at.size() != 2 || !is_oid(at[0], indirect)) continue;
        for (auto [value, value_size] : der_children(at[1].first, at[1].second)) {
          auto content = der_children(value, value_size);  // data, messageDigest
          if (content.size() != 2) continue;
          auto digest_info = der_children(content[1].first, content[1].second);
          if (digest_info.size() != 2 || digest_info[1].first[0] != der::octet_string_tag) continue;
          std::size_t len = 0;
          // For a 20-byte digest, 04 14 and then the bytes, h is 2 and len is 20, which gives 40
          // hex digits. Equal digests merge in the set.
          std::size_t h = der::header_length(digest_info[1].first, digest_info[1].second, &len);
          // A digest of no bytes names no file.
          if (h && len) digests.insert(digest_hex(digest_info[1].first + h, len));
        }
      }
    }
  }
  return digests;
}

namespace {

// The trust list of a SignedData, when that is its content: the content
// type is checked before the content is taken as anything.
const ASN1_STRING* trust_list(const PKCS7* p7) {
  // `d` is a union, so the type has to be known before `d.sign` is read.
  if (!PKCS7_type_is_signed(p7) || !p7->d.sign || !p7->d.sign->contents) return nullptr;
  const PKCS7* content = p7->d.sign->contents;
  char type[64] = {};
  // The last argument asks for dotted digits even where OpenSSL has a name for the type, which the
  // comparison with oids::trust_list depends on.
  if (!content->type || OBJ_obj2txt(type, sizeof type, content->type, 1) <= 0 ||
      std::string(type) != oids::trust_list)
    return nullptr;
  // An unknown content type is kept as "other": here a SEQUENCE.
  const ASN1_TYPE* other = content->d.other;
  if (!other || other->type != V_ASN1_SEQUENCE || !other->value.sequence) return nullptr;
  return other->value.sequence;
}

// Whether every digest algorithm the SignedData names is one OpenSSL knows.
// (PKCS7_verify leaks its copy of the content when one is not.)
bool known_digests(const PKCS7* p7) {
  // Reads `d.sign` unchecked: read calls trust_list first, which has established that this is a
  // SignedData.
  const STACK_OF(X509_ALGOR)* algorithms = p7->d.sign->md_algs;
  for (int i = 0; i < sk_X509_ALGOR_num(algorithms); ++i) {
    const X509_ALGOR* algorithm = sk_X509_ALGOR_value(algorithms, i);
    if (!algorithm || !EVP_get_digestbyobj(algorithm->algorithm)) return false;
  }
  return true;
}

}  // namespace

std::optional<SignedCatalog> SignedCatalog::read(const std::uint8_t* bytes, std::size_t size) {
  // d2i_PKCS7 takes a long, so a larger size would not survive the cast below.
  if (!bytes || size > static_cast<std::size_t>(LONG_MAX)) return std::nullopt;
  const unsigned char* p = bytes;
  // The deleter also runs for a null result, which PKCS7_free accepts.
  std::shared_ptr<PKCS7> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(size)), Free());
  if (!p7) return std::nullopt;
  const ASN1_STRING* ctl = trust_list(p7.get());
  if (!ctl || sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7.get())) < 1 || !known_digests(p7.get()))
    return std::nullopt;

  // The signature covers the contents octets of the trust list.
  std::size_t ctl_content = 0;
  // The stored SEQUENCE still has its tag and length, which the signature leaves out. With 30 82
  // 01 00 in front, the header is 4 bytes and the signed content is 256.
  std::size_t ctl_header =
      der::header_length(ctl->data, static_cast<std::size_t>(std::max(ctl->length, 0)), &ctl_content);
  if (!ctl_header) return std::nullopt;
  std::unique_ptr<BIO, ContentBioFree> data(BIO_new_mem_buf(ctl->data + ctl_header, static_cast<int>(ctl_content)));
  // The store stays empty: PKCS7_NOVERIFY skips the chain check, so success says that the
  // signature matches a carried certificate, not that its signer is trusted.
  std::unique_ptr<X509_STORE, VerifyStoreFree> no_roots(X509_STORE_new());
  if (!data || !no_roots ||
      PKCS7_verify(p7.get(), nullptr, no_roots.get(), data.get(), nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) != 1)
    return std::nullopt;
  std::unique_ptr<STACK_OF(X509), SignersFree> signers(PKCS7_get0_signers(p7.get(), nullptr, 0));
  if (!signers || sk_X509_num(signers.get()) < 1) return std::nullopt;

  SignedCatalog catalog;
  // `ctl` points into the structure that moves here. The structure itself stays where it is, so
  // `ctl` is still valid for the next line.
  catalog.p7_ = std::move(p7);
  catalog.digests_ = trust_list_digests(ctl->data, static_cast<std::size_t>(ctl->length));
  return catalog;
}

// The temporary stack is freed on return while the certificate stays with `p7_`, so the pointer
// holds as long as this catalog or a copy of it lives.
X509* SignedCatalog::signer() const {
  std::unique_ptr<STACK_OF(X509), SignersFree> signers(PKCS7_get0_signers(p7_.get(), nullptr, 0));
  return signers && sk_X509_num(signers.get()) > 0 ? sk_X509_value(signers.get(), 0) : nullptr;
}

// Lends the stack inside `p7_`; the caller must not free it.
STACK_OF(X509) * SignedCatalog::certificates() const { return p7_->d.sign->cert; }

}  // namespace emu
