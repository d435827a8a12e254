// Signing a file with a certificate made for the purpose and trusted on this
// machine.
#pragma once

// Signs the file `path` (UTF-8) with a fresh self-signed certificate of the
// X.500 name `subject`, deletes its private key, and then installs it in the
// machine's "Root" and "TrustedPublisher" stores. True only when the file was
// signed and its signer is trusted.
bool SelfSignFile(const char* path, const char* subject);
