/*
 * Builds the message once, in the constructor, so that uwhat() has only to return a view of the
 * exception's own string.
 */
#include "crypto/NoAuthorizedDigestAlgorithm.h"

#include "crypto/CryptoText.h"

NoAuthorizedDigestAlgorithm::NoAuthorizedDigestAlgorithm(const UStringRef<UTF8>& algorithm)
    : m_message("Digest Algorithm \"" + ToStdString(algorithm) + "\" not allowed or invalid")
{
}

UStringRef<UTF8> NoAuthorizedDigestAlgorithm::uwhat() const noexcept
{
    return UTF8View(m_message);
}
