#include "http/client/AuthenticationHandler.h"

#include <string>

#include "http/server/HTTPText.h"
#include "platform/Base64Encoder.h"
#include "text/MakeUString.h"

namespace {

bool StartsWithIgnoringCase(const std::string& text, size_t at, const char* prefix)
{
    const std::string p(prefix);
    return text.size() - at >= p.size() && HTTPText::EqualIgnoringCase(text.substr(at, p.size()), p);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Past the next CR or LF and every CR and LF that follows.
size_t NextLine(const std::string& text, size_t at)
{
    while (at < text.size() && text[at] != '\r' && text[at] != '\n') ++at;
    while (at < text.size() && (text[at] == '\r' || text[at] == '\n')) ++at;
    return at;
}

bool Same(const CopiedUString<UTF8>& stored, const UStringRef<UTF8>& given)
{
    return HTTPText::Std(stored.Ref()) == HTTPText::Std(given);
}

}  // namespace

AuthenticationHandler::AuthenticationHandler() : m_method(U8("None")) {}

AuthenticationHandler::AuthenticationHandler(const UStringRef<UTF8>& proxyUser, const UStringRef<UTF8>& proxyPassword,
                                             const UStringRef<UTF8>& third, const UStringRef<UTF8>& serverUser,
                                             const UStringRef<UTF8>& serverPassword, const UStringRef<UTF8>& sixth,
                                             uint16_t number, bool basicRestricted, bool secondFlag,
                                             ResolveHostAddressesOrderingMode ordering)
    : m_proxyUser(proxyUser), m_proxyPassword(proxyPassword), m_third(third), m_serverUser(serverUser),
      m_serverPassword(serverPassword), m_sixth(sixth), m_number(number), m_basicRestricted(basicRestricted),
      m_secondFlag(secondFlag), m_ordering(ordering), m_method(U8("None"))
{
}

void AuthenticationHandler::Set(const UStringRef<UTF8>& proxyUser, const UStringRef<UTF8>& proxyPassword,
                                const UStringRef<UTF8>& third, const UStringRef<UTF8>& serverUser,
                                const UStringRef<UTF8>& serverPassword, const UStringRef<UTF8>& sixth, uint16_t number,
                                bool basicRestricted, bool secondFlag, ResolveHostAddressesOrderingMode ordering)
{
    if (Same(m_proxyUser, proxyUser) && Same(m_proxyPassword, proxyPassword) && Same(m_third, third) &&
        Same(m_serverUser, serverUser) && Same(m_serverPassword, serverPassword) && Same(m_sixth, sixth) &&
        m_number == number && m_basicRestricted == basicRestricted && m_secondFlag == secondFlag &&
        m_ordering == ordering)
        return;
    m_proxyUser = proxyUser;
    m_proxyPassword = proxyPassword;
    m_third = third;
    m_serverUser = serverUser;
    m_serverPassword = serverPassword;
    m_sixth = sixth;
    m_number = number;
    m_basicRestricted = basicRestricted;
    m_secondFlag = secondFlag;
    m_ordering = ordering;
}

bool AuthenticationHandler::GetAuthorization(const UStringRef<UTF8>& challengeText, CopiedUString<UTF8>& authorization,
                                             CopiedUString<UTF8>& realm, bool allowBasic, int status)
{
    m_method = U8("Not supported");
    m_basicOffered = false;
    const std::string challenge = HTTPText::Std(challengeText);
    if (challenge.empty()) return false;
    size_t at = 0;
    for (;;) {
        while (at < challenge.size() && IsSpace(challenge[at])) ++at;
        if (at >= challenge.size()) return false;
        if (StartsWithIgnoringCase(challenge, at, "basic")) {
            m_basicOffered = true;
            if (allowBasic && !m_basicRestricted) break;
            at = NextLine(challenge, at);
        } else if (StartsWithIgnoringCase(challenge, at, "Negotiate") || StartsWithIgnoringCase(challenge, at, "NTLM") ||
                   StartsWithIgnoringCase(challenge, at, "digest")) {
            at = NextLine(challenge, at);
        } else {
            ++at;
        }
    }
    m_method = U8("basic");
    size_t lineEnd = challenge.find_first_of("\r\n", at);
    if (lineEnd == std::string::npos) lineEnd = challenge.size();
    size_t p = at + 5;
    while (p < lineEnd && IsSpace(challenge[p])) ++p;
    std::string realmText;
    if (StartsWithIgnoringCase(challenge, p, "realm=") && p + 6 <= lineEnd) {
        const size_t start = p + 6;
        size_t end = challenge.find(',', start);
        if (end == std::string::npos || end > lineEnd) end = lineEnd;
        realmText = challenge.substr(start, end - start);
    }
    const CopiedUString<UTF8>& user = status == 407 ? m_proxyUser : m_serverUser;
    const CopiedUString<UTF8>& password = status == 407 ? m_proxyPassword : m_serverPassword;
    if (user.Ref().IsEmpty() || password.Ref().IsEmpty()) return false;
    authorization = EncodeBasicAuthorization(user.Ref(), password.Ref());
    realm = HTTPText::Ref(realmText);
    return true;
}

AutoUString<UTF8> AuthenticationHandler::EncodeBasicAuthorization(const UStringRef<UTF8>& user,
                                                                  const UStringRef<UTF8>& password) const
{
    const std::string pair = HTTPText::Std(user) + ":" + HTTPText::Std(password);
    const AutoUString<UTF8> encoded = Base64EncodeU(HTTPText::Bytes(pair));
    return MakeUString(HTTPText::Ref("Basic " + HTTPText::Std(encoded.Ref())));
}

AutoUString<UTF8> Base64EncodeU(ConstData data) { return MakeUString(HTTPText::Ref(Base64Encode(data))); }
