// The refresh-capable statement of certificate requests, read from a request URL.

#include <gtest/gtest.h>

#include <string>

#include "plugins/RefreshCapableRequest.h"

namespace {

bool Capable(const std::string& url)
{
    const auto* p = reinterpret_cast<const uint8_t*>(url.data());
    return RefreshCapableRequest(URLInfo(UStringRef<UTF8>(p, p + url.size())));
}

TEST(RefreshCapableRequest, AnyValueButEmptyZeroOrFalseMarksTheRequest)
{
    const struct {
        const char* query;
        bool capable;
    } cases[] = {
        {"", false},          {"?other=1", false},   {"?CertificateRefreshCapable=1", true},
        {"?CertificateRefreshCapable=0", false},    {"?CertificateRefreshCapable=false", false},
        {"?CertificateRefreshCapable=", false},     {"?CertificateRefreshCapable", false},
        {"?CertificateRefreshCapable=False", true}, {"?CertificateRefreshCapable=FALSE", true},
        {"?certificaterefreshcapable=1", false},    {"?CertificateRefreshCapable=yes&x=0", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Capable(std::string("http://relay.example.test/update-client-certificate") + c.query), c.capable)
            << c.query;
}

TEST(RefreshCapableRequest, ARepeatedParameterThrows)
{
    EXPECT_THROW(Capable("http://relay.example.test/x?CertificateRefreshCapable=1&CertificateRefreshCapable=0"),
                 MoreThanOneURLValue);
    EXPECT_EQ(std::string(cCertificateUpdateComputerIdParameter.begin(), cCertificateUpdateComputerIdParameter.end()),
              "computer-id");
}

}  // namespace
