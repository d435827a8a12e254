// The steps of self-signing, one concern each; internal to the library.
#pragma once

#include "platform/win32.h"

// The machine key container that holds the signing key for one run.
#define TARN_KEY_CONTAINER "libtarn key container"

// A fresh self-signed code-signing certificate of `subject` whose key lives
// in the machine key container; none on failure (logged), and then no key
// container is left behind. Free it with CertFreeCertificateContext.
PCCERT_CONTEXT CreateSelfSignedCert(const char* subject);

// Adds `cert` with the friendly name "libtarn" to the local machine's
// system store `store_name`, replacing an existing copy.
bool AddCertToStore(PCCERT_CONTEXT cert, const char* store_name);

// Deletes every certificate whose subject name equals `subject` from the
// local machine's system store `store_name`.
bool RemoveCertFromStore(const char* subject, const char* store_name);

// Deletes the key container of `cert` and removes the certificate's link to
// it, so that the stores get the certificate without one. True only when the
// container was deleted and its provider could be had; `unlinked` tells
// whether the certificate may now be trusted (no key, no link).
bool DeletePrivateKey(PCCERT_CONTEXT cert, bool* unlinked);
