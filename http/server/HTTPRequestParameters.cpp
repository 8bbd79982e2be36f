#include "http/server/HTTPRequestParameters.h"

#include <cstring>
#include <string>

#include "http/server/HTTPText.h"

HTTPRequestParameters::HTTPRequestParameters(ConnectedSocket c)
    : connection(std::move(c)),
      receiveBuffer(new unsigned char[cReceiveBufferSize]),
      clientAddress(connection.GetClientIPAddress()),
      forwardedOrClientAddress(false, false),
      requesterVersion(0, 0, 0, 0, 0)
{
}

const WinVersion& HTTPRequestParameters::RequestTavrixVersion() const
{
    if (requesterVersion.Count() != 0) return requesterVersion;
    requesterVersion = WinVersion(0, 0, 0, 0, 4);
    const std::string agent = HTTPText::Std(headers.ValueOrEmpty(U8("User-Agent")));
    if (agent.empty() || (agent.find("Tavrix") == std::string::npos && agent.find("KIVRelay") == std::string::npos))
        return requesterVersion;
    std::string value = agent;
    if (!value.empty() && value.back() == ')') value.pop_back();
    const std::size_t space = value.rfind(' ');
    const std::string token = space == std::string::npos ? value : value.substr(space + 1);
    std::string cleaned = token;
    if (!cleaned.empty() && cleaned.front() == '(') cleaned.erase(0, 1);
    requesterVersion = WinVersionFromString(HTTPText::Bytes(cleaned));
    return requesterVersion;
}

void HTTPRequestParameters::ReleaseHeadState()
{
    headers = HTTPHeaders();
    url = URL();
    remainingData = ConstBufferMaster();
    receiveBuffer.reset();
}

void HTTPRequestParameters::ForNextRequest(const unsigned char* starting, unsigned n)
{
    if (!receiveBuffer) receiveBuffer.reset(new unsigned char[cReceiveBufferSize]);
    if (n != 0) std::memmove(receiveBuffer.get(), starting, n);
    method = HTTPMethod();
    url = URL();
    headers.Clear();
    remainingData = ConstBufferMaster();
    forwardedOrClientAddress = IPAddressUnified(false, false);
    requesterVersion = WinVersion(0, 0, 0, 0, 0);
    closeAfterResponse = false;
    collectedBody.reset();
    handBack.reset();
}
