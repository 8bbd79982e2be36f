#pragma once
// A fresh self-signed server certificate for one loopback address (CN and IP subject alternative name), written
// with its key as PEM files into a folder, for a TLS stub host that nothing trusts until told to.

#include <string>

namespace e2e {

struct SelfSignedCertificate {
    std::string certificateFile;
    std::string keyFile;
    std::string pem;  // the certificate's PEM text
};

// Throws std::runtime_error when OpenSSL fails or a file cannot be written.
SelfSignedCertificate MakeSelfSignedCertificate(const std::string& address, const std::string& folder);

}  // namespace e2e
