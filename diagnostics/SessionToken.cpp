#include "diagnostics/SessionToken.h"

#include "crypto/SecureRandom.h"
#include "http/client/AuthenticationHandler.h"
#include "text/AutoUString.h"

SessionToken::SessionToken() : m_created(TimeMark::Now())
{
    const std::vector<unsigned char> bytes = SecureRandomBytes(64);
    const AutoUString<UTF8> text = Base64EncodeU(ConstData(bytes.data(), bytes.size()));
    m_text = CopiedUString<UTF8>(text.Ref());
}

SessionToken::SessionToken(const UStringRef<UTF8>& text, TimeMark created) : m_created(created)
{
    if (text.SizeInUnits() > cMaxTextBytes) throw InvalidSessionToken();
    m_text = CopiedUString<UTF8>(text);
}

bool SessionToken::IsExpired(TimeInterval maxAge, TimeMark now) const
{
    return m_created.Microseconds() < now.Microseconds() - maxAge.Microseconds();
}

bool operator==(const SessionToken& a, const SessionToken& b)
{
    const UStringRef<UTF8> x = a.Text();
    const UStringRef<UTF8> y = b.Text();
    if (x.SizeInUnits() != y.SizeInUnits()) return false;
    for (unsigned i = 0; i < x.SizeInUnits(); ++i)
        if (x.begin()[i] != y.begin()[i]) return false;
    return true;
}

void JSONSerialize(JSONWriter& writer, const SessionToken& token) { JSONSerialize(writer, token.Text()); }

void JSONSerialize(const SharingPtr<JSONValue>& value, SessionToken& token)
{
    CopiedUString<UTF8> text;
    JSONSerialize(value, text);
    token = SessionToken(text.Ref());
}
