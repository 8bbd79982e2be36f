/*
 * Implements deep copying by duplicating both members, while moves just hand the holders over.
 */
#include "crypto/EncryptionCredentials.h"

EncryptionCredentials::EncryptionCredentials(AutoX509 certificate, AutoEVP_PKEY privateKey)
    : m_certificate(std::move(certificate)), m_privateKey(std::move(privateKey))
{
}

EncryptionCredentials::EncryptionCredentials(const EncryptionCredentials& other)
    : m_certificate(DuplicateX509(other.m_certificate)), m_privateKey(DuplicatePrivateKey(other.m_privateKey))
{
}

EncryptionCredentials& EncryptionCredentials::operator=(const EncryptionCredentials& other)
{
    if (this != &other) {
        // The copy is completed before the target changes, so an exception while duplicating
        // leaves the old credentials intact.
        EncryptionCredentials copy(other);
        *this = std::move(copy);
    }
    return *this;
}
