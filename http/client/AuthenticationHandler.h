#pragma once

// AuthenticationHandler: answers an HTTP authentication challenge (401 from a server, 407 from a proxy)
// with stored credentials. Only Basic is supported: the challenge's Basic, Digest, NTLM and Negotiate
// lines are recognised, Basic is picked when offered and allowed, its realm read, and the value is
// "Basic " and the Base64 of user, colon and password. The third and sixth texts, the number, the second
// flag and the address ordering are only stored and compared.

#include <cstdint>

#include "core/ConstData.h"
#include "core/ResolveHostAddressesOrderingMode.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"

class AuthenticationHandler {
public:
    AuthenticationHandler();
    AuthenticationHandler(const UStringRef<UTF8>& proxyUser, const UStringRef<UTF8>& proxyPassword,
                          const UStringRef<UTF8>& third, const UStringRef<UTF8>& serverUser,
                          const UStringRef<UTF8>& serverPassword, const UStringRef<UTF8>& sixth, uint16_t number,
                          bool basicRestricted, bool secondFlag, ResolveHostAddressesOrderingMode ordering);

    // Nothing changes when every argument equals the stored one; otherwise all are stored.
    void Set(const UStringRef<UTF8>& proxyUser, const UStringRef<UTF8>& proxyPassword, const UStringRef<UTF8>& third,
             const UStringRef<UTF8>& serverUser, const UStringRef<UTF8>& serverPassword, const UStringRef<UTF8>& sixth,
             uint16_t number, bool basicRestricted, bool secondFlag, ResolveHostAddressesOrderingMode ordering);

    // True when an authorization value was produced; the realm keeps its quotes.
    bool GetAuthorization(const UStringRef<UTF8>& challenge, CopiedUString<UTF8>& authorization,
                          CopiedUString<UTF8>& realm, bool allowBasic, int status);

    AutoUString<UTF8> EncodeBasicAuthorization(const UStringRef<UTF8>& user, const UStringRef<UTF8>& password) const;

    UStringRef<UTF8> Method() const { return m_method.Ref(); }
    bool BasicOffered() const { return m_basicOffered; }

private:
    CopiedUString<UTF8> m_proxyUser;
    CopiedUString<UTF8> m_proxyPassword;
    CopiedUString<UTF8> m_third;
    CopiedUString<UTF8> m_serverUser;
    CopiedUString<UTF8> m_serverPassword;
    CopiedUString<UTF8> m_sixth;
    uint16_t m_number = 0;
    bool m_basicRestricted = false;
    bool m_basicOffered = false;
    bool m_secondFlag = false;
    ResolveHostAddressesOrderingMode m_ordering{};
    CopiedUString<UTF8> m_method;
};

// Standard Base64 with "=" padding and no line breaks.
AutoUString<UTF8> Base64EncodeU(ConstData data);
