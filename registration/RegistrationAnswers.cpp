// The answers of a registration: the relay's own refusals and the parent's answer rewritten for the child.

#include <cstring>
#include <vector>

#include "http/server/HTTPText.h"
#include "registration/ClientRegisterPlugIn.h"
#include "registration/ClientRegisterVocabulary.h"
#include "registration/RelayChainMessage.h"

using namespace ClientRegisterVocabulary;

namespace {

const char* const cCRLF = "\r\n";

UStringRef<UTF8> FieldName(const char* name)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(name);
    return UStringRef<UTF8>(b, b + std::strlen(name));
}

HTTPHeaders RefusalHeaders()
{
    HTTPHeaders headers;
    headers.Add(U8("x-tavrix-clientregister-status"), cRelayRejectClient);
    return headers;
}

std::string FirstValue(const HTTPResponse& response, const char* name)
{
    return HTTPText::Std(response.headers.ValueOrEmpty(FieldName(name)));
}

std::string TrimWhite(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Splits at the separator (pieces trimmed, empty ones dropped), puts this relay's UDP message port in the
// piece at index when there is one, and joins the pieces again.
std::string ReplacePiece(const std::string& text, const std::string& separator, std::size_t index)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        const std::string piece = TrimWhite(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!piece.empty()) pieces.push_back(piece);
        if (end == std::string::npos) break;
        start = end + separator.size();
    }
    if (pieces.size() > index)
        pieces[index] = std::to_string(ClientRegisterConfiguration::IntegerSetting(U8("UDPMessagePort"), 52311));
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) joined += separator;
        joined += pieces[i];
    }
    return joined;
}

}  // namespace

HTTPResponse ClientRegisterPlugIn::HopCountExceededResponse(uint32_t minLimit, uint32_t maxLimit,
                                                            const RegisterMeRequest& request)
{
    const std::string body = HTTPText::Std(cRelayRejectClient) + cCRLF +
                             "This relay only accepts clients with minhop counts <= " + std::to_string(minLimit) +
                             " and maxhop counts <= " + std::to_string(maxLimit) + cCRLF;
    return MakeResponse(body, RefusalHeaders(), request);
}

HTTPResponse ClientRegisterPlugIn::WrongDeploymentResponse(const RegisterMeRequest& request)
{
    return MakeResponse(HTTPText::Std(cRelayRejectClient) + cCRLF + "Error: Different Deployment." + cCRLF,
                        RefusalHeaders(), request);
}

HTTPResponse ClientRegisterPlugIn::MinVersionNotMetResponse(const RegisterMeRequest& request)
{
    return MakeResponse(HTTPText::Std(cRelayRejectClient) + cCRLF + "This relay has version " + RelayVersionText() +
                            ", which does not meet the version required by the client." + cCRLF,
                        RefusalHeaders(), request);
}

HTTPResponse ClientRegisterPlugIn::LocalClientIsRegisteringResponse()
{
    return MakeResponse(std::string(cCRLF) +
                            "Relay is temporarily rejecting registration requests as it updates its parent "
                            "registration information." +
                            cCRLF,
                        HTTPHeaders(), NullOrConstRef<RegisterMeRequest>());
}

HTTPResponse ClientRegisterPlugIn::ForwardSuccessfulRegistrationResponse(const HTTPResponse& parentResponse)
{
    const std::string computerID = ReplaceUDPPortInHeader(FirstValue(parentResponse, "x-tavrix-itclient-computerid"));
    const std::string body = ReplaceUDPPortInBody(parentResponse.body);
    HTTPHeaders headers;
    headers.Add(U8("x-tavrix-itclient-computerid"), HTTPText::Ref(computerID));
    for (const char* name : {"Date", "x-tavrix-server", "x-tavrix-clientregister-status",
                             "x-tavrix-clientregister-version", "x-kiv-wakeonlan-adapterinfo",
                             "x-kiv-command-forcerefresh"})
        CopyHeader(parentResponse, headers, name);
    ConcatenateHeader(parentResponse, headers, "x-tavrix-itclient-relay-chain",
                      RelayChainMessage().RelayChainNode(HTTPText::Std(cRelayChainRelayMark),
                                                         m_registrations.LocalComputerID()),
                      HTTPText::Std(cRelayChainSeparator));
    return MakeResponse(body, headers, NullOrConstRef<RegisterMeRequest>());
}

HTTPResponse ClientRegisterPlugIn::ForwardErrorRegistrationResponse(const HTTPResponse& parentResponse)
{
    HTTPHeaders headers;
    for (const char* name : {"Date", "x-tavrix-server", "x-tavrix-clientregister-status",
                             "x-tavrix-clientregister-version", "x-tavrix-clientregister-toomanychildren",
                             "x-tavrix-clientregister-toomanychildrelays"})
        CopyHeader(parentResponse, headers, name);
    ConcatenateHeader(parentResponse, headers, "x-tavrix-itclient-relay-chain",
                      RelayChainMessage().RelayChainNode(HTTPText::Std(cRelayChainRelayMark),
                                                         m_registrations.LocalComputerID()),
                      HTTPText::Std(cRelayChainSeparator));
    return MakeResponse(parentResponse.body, headers, NullOrConstRef<RegisterMeRequest>());
}

std::string ClientRegisterPlugIn::ReplaceUDPPortInHeader(const std::string& text)
{
    return ReplacePiece(text, ",", 2);
}

std::string ClientRegisterPlugIn::ReplaceUDPPortInBody(const std::string& text)
{
    return ReplacePiece(text, cCRLF, 3);
}

void ClientRegisterPlugIn::CopyHeader(const HTTPResponse& parentResponse, HTTPHeaders& headers, const char* name)
{
    const std::string value = FirstValue(parentResponse, name);
    if (!value.empty()) headers.Add(FieldName(name), HTTPText::Ref(value));
}

void ClientRegisterPlugIn::ConcatenateHeader(const HTTPResponse& parentResponse, HTTPHeaders& headers,
                                             const char* name, const std::string& text, const std::string& separator)
{
    const std::string value = FirstValue(parentResponse, name);
    if (!value.empty()) headers.Add(FieldName(name), HTTPText::Ref(value + separator + text));
}
