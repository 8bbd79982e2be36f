#pragma once
// The failures of a signature check: NoAuthorizedSignature (no signer is authorised, optionally carrying
// the failure that explains why) and NoVerifiedSignature (no signer verified at all). The text is the class
// name, followed by " (" and the carried failure's text and ")" when there is one.

#include "core/AutoPtr.h"
#include "core/CaughtException.h"
#include "core/DebuggableException.h"
#include "text/UStringRef.h"

#include <memory>
#include <string>

class NoAuthorizedSignature : public DebuggableException {
public:
    NoAuthorizedSignature() = default;
    explicit NoAuthorizedSignature(AutoPtr<CaughtException> caught);

    const char* what() const noexcept override;
    UStringRef<UTF8> uwhat() const noexcept override;
    // The carried failure, or null.
    const CaughtException* Caught() const { return m_caught.get(); }

private:
    // Shared rather than sole-owned so that the exception stays copyable, as thrown objects must be.
    std::shared_ptr<const CaughtException> m_caught;
    mutable std::string m_text;  // UTF-8, built on first use
    mutable std::string m_local; // the same in the local 8-bit encoding
};

class NoVerifiedSignature : public NoAuthorizedSignature {};
