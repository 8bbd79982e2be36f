#pragma once
// How and where the forwarders send archives upstream, and for whom they encrypt them.

#include "crypto/X509Certificate.h"
#include "text/CopiedUString.h"
#include "text/time/TimeInterval.h"

#include <openssl/evp.h>

#include <cstdint>

class PostResultsForwardingSettings {
public:
    virtual ~PostResultsForwardingSettings() = default;
    virtual TimeInterval ForwardingInterval() const = 0;
    virtual uint64_t ForwardingSizeLimit() const = 0;
    virtual uint64_t FastQuestionForwardingSizeLimit() const = 0;
    virtual CopiedUString<UTF8> ForwardingURL() const = 0;
    virtual TimeInterval ForwardingTimeout() const = 0;
    // Empty: the archives go upstream unencrypted.
    virtual AutoX509 EncryptionRecipient() const = 0;
    virtual const EVP_CIPHER* EncryptionCipher() const = 0;
};
