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

// The system stores the run's certificate was added to.
struct cert_stores {
  bool root = false;
  bool trusted_publisher = false;
};

// Deletes the key container of `cert` and re-stores the certificate, without
// its key link, in those of "Root" and "TrustedPublisher" that hold it: a
// store the certificate never reached does not get it now. True only when
// the container was deleted.
bool DeletePrivateKey(PCCERT_CONTEXT cert, cert_stores stored);
