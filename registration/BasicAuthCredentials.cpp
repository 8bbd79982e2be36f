#include "registration/BasicAuthCredentials.h"

#include <cstdint>
#include <vector>

#include "core/Base64Decoder.h"

BasicAuthCredentials& BasicAuthCredentials::operator=(const BasicAuthCredentials& other)
{
    if (this != &other) {
        WipeText(m_password);
        m_user = other.m_user;
        m_password = other.m_password;
    }
    return *this;
}

BasicAuthCredentials::~BasicAuthCredentials() { WipeText(m_password); }

void WipeText(std::string& text)
{
    volatile char* bytes = text.empty() ? nullptr : &text[0];
    for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
    text.clear();
}

bool ConstantTimeEqual(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

NullOr<BasicAuthCredentials> ParseBasicAuth(const UStringRef<UTF8>& credentials)
{
    std::vector<unsigned char> bytes =
        Base64Decode(ConstData(reinterpret_cast<const char*>(credentials.begin()), credentials.SizeInUnits()));
    std::string decoded(bytes.begin(), bytes.end());
    for (volatile unsigned char& byte : bytes) byte = 0;
    const std::size_t colon = decoded.find(':');
    if (colon == std::string::npos) {
        WipeText(decoded);
        return NullOr<BasicAuthCredentials>();
    }
    NullOr<BasicAuthCredentials> result(BasicAuthCredentials(decoded.substr(0, colon), decoded.substr(colon + 1)));
    WipeText(decoded);
    return result;
}
