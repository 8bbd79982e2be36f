#pragma once
// A signer used a digest algorithm that is not on the signature allow-list (or not valid at all). uwhat()
// names it: "Digest Algorithm "sha512" not allowed or invalid"; what() is the class name.

#include "core/DebuggableException.h"
#include "text/UStringRef.h"

#include <string>

class NoAuthorizedDigestAlgorithm : public DebuggableException {
public:
    explicit NoAuthorizedDigestAlgorithm(const UStringRef<UTF8>& algorithm);
    UStringRef<UTF8> uwhat() const noexcept override;

private:
    std::string m_message; // UTF-8
};
