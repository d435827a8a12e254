// Signing a file with a certificate made for the purpose and trusted on this
// machine.
#pragma once

// Signs the file `path` (UTF-8) with a fresh self-signed certificate of the
// X.500 name `subject`, installed in the machine's "Root" and
// "TrustedPublisher" stores; its private key is deleted afterwards. True only
// when the file was signed.
bool SelfSignFile(const char* path, const char* subject);
