// The answers of a registration: the relay's own refusals and the parent's answer rewritten for the child.

#include <cstring>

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

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits at the separator (pieces trimmed, empty ones dropped), puts this relay's UDP message port in the
// piece at index when there is one, and joins the pieces again. One pass into the joined text.
std::string ReplacePiece(const std::string& text, const std::string& separator, std::size_t index)
{
    std::string joined;
    joined.reserve(text.size() + 8);
    std::size_t pieces = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        std::size_t first = start;
        std::size_t last = end == std::string::npos ? text.size() : end;
        while (first < last && IsWhite(text[first])) ++first;
        while (last > first && IsWhite(text[last - 1])) --last;
        if (last > first) {
            if (pieces) joined += separator;
            if (pieces == index)
                joined += std::to_string(KeptRegistrationSettings().udpMessagePort);
            else
                joined.append(text, first, last - first);
            ++pieces;
        }
        if (end == std::string::npos) break;
        start = end + separator.size();
    }
    return joined;
}

using AnswerField = ClientRegisterPlugIn::AnswerField;

// The parent's first value of each name it sent, viewed in its answer.
void CopyFields(const HTTPResponse& parentResponse, std::vector<AnswerField>& fields,
                std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const UStringRef<UTF8> field = FieldName(name);
        const UStringRef<UTF8> value = parentResponse.headers.ValueOrEmpty(field);
        if (!value.IsEmpty()) fields.push_back({field, value});
    }
}

// This relay's node after the parent's chain, into chain (which the field views); the node (and with it the
// machine's name) only when the parent sent a chain, as nothing is added otherwise.
void ExtendRelayChain(const HTTPResponse& parentResponse, std::vector<AnswerField>& fields, std::string& chain,
                      const ClientRegistrationList& registrations)
{
    const UStringRef<UTF8> name = FieldName("x-tavrix-itclient-relay-chain");
    const UStringRef<UTF8> parentChain = parentResponse.headers.ValueOrEmpty(name);
    if (parentChain.IsEmpty()) return;
    chain = HTTPText::Std(parentChain) + HTTPText::Std(cRelayChainSeparator) +
            RelayChainMessage().RelayChainNode(HTTPText::Std(cRelayChainRelayMark), registrations.LocalComputerID());
    fields.push_back({name, HTTPText::Ref(chain)});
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
    std::vector<AnswerField> fields;
    fields.reserve(8);
    fields.push_back({U8("x-tavrix-itclient-computerid"), HTTPText::Ref(computerID)});
    CopyFields(parentResponse, fields,
               {"Date", "x-tavrix-server", "x-tavrix-clientregister-status", "x-tavrix-clientregister-version",
                "x-kiv-wakeonlan-adapterinfo", "x-kiv-command-forcerefresh"});
    std::string chain;
    ExtendRelayChain(parentResponse, fields, chain, m_registrations);
    return MakeResponse(body, fields, NullOrConstRef<RegisterMeRequest>());
}

HTTPResponse ClientRegisterPlugIn::ForwardErrorRegistrationResponse(const HTTPResponse& parentResponse)
{
    std::vector<AnswerField> fields;
    fields.reserve(7);
    CopyFields(parentResponse, fields,
               {"Date", "x-tavrix-server", "x-tavrix-clientregister-status", "x-tavrix-clientregister-version",
                "x-tavrix-clientregister-toomanychildren", "x-tavrix-clientregister-toomanychildrelays"});
    std::string chain;
    ExtendRelayChain(parentResponse, fields, chain, m_registrations);
    return MakeResponse(parentResponse.body, fields, NullOrConstRef<RegisterMeRequest>());
}

std::string ClientRegisterPlugIn::ReplaceUDPPortInHeader(const std::string& text)
{
    return ReplacePiece(text, ",", 2);
}

std::string ClientRegisterPlugIn::ReplaceUDPPortInBody(const std::string& text)
{
    return ReplacePiece(text, cCRLF, 3);
}

