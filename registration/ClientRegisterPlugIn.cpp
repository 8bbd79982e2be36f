#include "registration/ClientRegisterPlugIn.h"

#include <netdb.h>

#include <atomic>
#include <cstring>

#include "core/ClientCommand.h"
#include "core/NotANumeral.h"
#include "core/NumeralTooLarge.h"
#include "crypto/SecureRandom.h"
#include "formats/URLInfo.h"
#include "http/client/ProductVersion.h"
#include "http/server/cgi/CGIUtility.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/HTTPText.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "registration/ClientRegisterVocabulary.h"
#include "registration/RelayChainMessage.h"
#include "registration/SenderIdentity.h"

using namespace ClientRegisterVocabulary;

namespace {

const char* const cCRLF = "\r\n";

bool Is(const UStringRef<UTF8>& value, const UStringRef<UTF8>& type)
{
    return HTTPText::EqualIgnoringCase(HTTPText::View(value), HTTPText::View(type));
}

bool IsRegistrationType(const UStringRef<UTF8>& type)
{
    return Is(type, cRegisterMe) || Is(type, cRegisterMe60) || Is(type, cInvalidateAndReRegisterMe);
}

bool HasLineBreak(URLEncodedData query)
{
    for (const unsigned char* p = query.begin; p < query.end; ++p)
        if (*p == '\r' || *p == '\n') return true;
    return false;
}

// The one "RequestType" the parameter set would hold: the name exactly, a value that is not empty (the set
// keeps no empty value). None when there is none, or more than one, which the parameter set refuses.
const URLQueryParameter* SingleRequestType(const std::vector<URLQueryParameter>& pairs)
{
    const URLQueryParameter* found = nullptr;
    for (const URLQueryParameter& pair : pairs) {
        if (pair.value.Ref().IsEmpty() || !(pair.name.Ref() == cRequestType)) continue;
        if (found) return nullptr;
        found = &pair;
    }
    return found;
}

// The addresses a host name or literal stands for (empty when it does not resolve).
std::vector<IPAddressUnified> AddressesOf(const std::string& host)
{
    std::vector<IPAddressUnified> addresses;
    const IPAddressUnified literal = TryTextToIPAddress(HTTPText::Bytes(host));
    if (literal.isSet()) {
        addresses.push_back(literal);
        return addresses;
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return addresses;
    for (addrinfo* entry = found; entry; entry = entry->ai_next) {
        char text[NI_MAXHOST];
        if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
            const IPAddressUnified address = TryTextToIPAddress(ConstData(text, std::strlen(text)));
            if (address.isSet()) addresses.push_back(address);
        }
    }
    freeaddrinfo(found);
    return addresses;
}

// A refusal of the hardening rules: not an answer of the protocol, so the client status says failure.
HTTPResponse Refused403()
{
    HTTPResponse refused(403, U8(""));
    refused.Header(U8("x-tavrix-itclient-status"), U8("0"));
    return refused;
}

}  // namespace

const std::string& RelayVersionText()
{
    static const std::string text(KIVProduct::cVersionText);
    return text;
}

ClientRegisterPlugIn::ClientRegisterPlugIn(ClientRegistrationList& registrations, ClientRegisterNeighbours& neighbours,
                                           HTTPRequester& parentRequester, bool authenticating)
    : HTTPPlugIn(U8("ClientRegister"), ThreadPerRequest),
      m_registrations(registrations),
      m_neighbours(neighbours),
      m_parentRequester(parentRequester),
      m_authenticating(authenticating)
{
    AddPath(U8("cgi-bin/qvtrennavar/ClientRegister.exe"));
}

void ClientRegisterPlugIn::Run(std::unique_ptr<HTTPPlugInInterface> channel)
{
    const HTTPResponse response = HandleRequest(*channel);
    StartReceiveAndEnd(channel->Response(), response);
}

HTTPResponse ClientRegisterPlugIn::HandleRequest(HTTPPlugInInterface& channel)
{
    const HTTPRequestParameters& request = *channel.Parameters();
    // A registration's query is split once, here, and read from these pairs both for the dispatch and for the
    // request; the other request types read it through the parameter set below. A query holding a line break
    // goes that way too: the parameter set refuses it.
    const URLInfo info(request.url);
    std::vector<URLQueryParameter> pairs;
    if (info.HasQuery() && !HasLineBreak(info.Query())) pairs = CGIUtility::GetNameValuePairs(info.Query());
    const URLQueryParameter* single = SingleRequestType(pairs);
    if (single && request.method == HTTPMethod::GET && IsRegistrationType(single->value.Ref()))
        return HandleRegistration(channel, pairs);

    const CGIParameterMgr parameters(info);
    if (!parameters.ExistsParam(cRequestType))
        return MakeResponse(std::string(cCRLF) + "Error: no query parameters specified -- unknown request type" + cCRLF,
                            HTTPHeaders(), NullOrConstRef<RegisterMeRequest>());
    const UStringRef<UTF8> type = parameters.GetSingleValueString(cRequestType);
    if (request.method != HTTPMethod::GET) {
        HTTPResponse refused(405, U8(""));
        refused.Header(U8("x-tavrix-itclient-status"), U8("0"));
        return refused;
    }
    if (Is(type, cNotifyClient) || Is(type, cNotifyAllClients))
        return HandleNotifyClients(parameters, channel.GetClientIPAddress());
    if (IsRegistrationType(type)) return HandleRegistration(channel, CGIUtility::GetNameValuePairs(info.Query()));
    if (Is(type, cVersion)) return HandleVersion();
    if (Is(type, cGetComputerID)) return HandleGetComputerID();
    if (Is(type, cFetchCommands)) {
        return HandleFetchCommands(parameters, CertifiedComputerID(channel.Parameters()->connection));
    }
    if (Is(type, cIsDescendant)) return HandleIsDescendant(parameters);
    return MakeResponse(std::string(cCRLF) + "Error: unknown request type" + cCRLF, HTTPHeaders(),
                        NullOrConstRef<RegisterMeRequest>());
}

HTTPResponse ClientRegisterPlugIn::HandleRegistration(HTTPPlugInInterface& channel,
                                                      const std::vector<URLQueryParameter>& query)
{
    // Asked once a request: the masthead's parameters are copied under a lock every thread shares.
    const bool minimumRelayLevelSet = m_neighbours.MinimumSupportedRelayLevelSet();
    if (!channel.UsingSSL() && !channel.GetClientIPAddress().isLoopbackAddress() && minimumRelayLevelSet) {
        HTTPResponse redirect = RedirectToHttpsResponse(channel);
        AddClientStatusHeader(redirect);
        return redirect;
    }
    return HandleRegisterMe(query, channel.GetClientIPAddress(), channel.Parameters()->headers, minimumRelayLevelSet);
}

HTTPResponse ClientRegisterPlugIn::HandleVersion()
{
    return MakeResponse(std::string(cCRLF) + "ClientRegister" + cCRLF + "Version " + RelayVersionText() + cCRLF,
                        HTTPHeaders(), NullOrConstRef<RegisterMeRequest>());
}

HTTPResponse ClientRegisterPlugIn::HandleGetComputerID()
{
    const std::string id = std::to_string(m_registrations.LocalComputerID());
    HTTPHeaders headers;
    headers.Add(cGetComputerIDResultHeader, HTTPText::Ref(id));
    return MakeResponse(HTTPText::Std(cSuccess) + cCRLF + id + cCRLF, headers, NullOrConstRef<RegisterMeRequest>());
}

HTTPResponse ClientRegisterPlugIn::HandleIsDescendant(const CGIParameterMgr& parameters)
{
    const int64_t id = parameters.GetSingleValueInt64IfExists(cComputerID, 0);
    const std::string answer = m_registrations.IsDescendant(static_cast<uint64_t>(id)) ? "true" : "false";
    HTTPHeaders headers;
    headers.Add(cIsDescendantResultHeader, HTTPText::Ref(answer));
    return MakeResponse(HTTPText::Std(cSuccess) + cCRLF + answer + cCRLF, headers,
                        NullOrConstRef<RegisterMeRequest>());
}

HTTPResponse ClientRegisterPlugIn::HandleFetchCommands(const CGIParameterMgr& parameters,
                                                       const NullOr<uint64_t>& certificateID)
{
    const int64_t id = parameters.GetSingleValueInt64IfExists(cComputerID, 0);
    // A certified computer polls only for itself: another computer's commands would be consumed and lost.
    if (!certificateID.IsNull() && certificateID.Value() != static_cast<uint64_t>(id)) {
        if (IsLogging(U8("debug")))
            LogStreamHandler(U8("debug"), U8("")) << "ClientRegister: refused command poll for computer " << id
                                                  << " from the certificate of computer " << certificateID.Value();
        return Refused403();
    }
    const PendingClientCommands history = m_neighbours.ConsumeHistory(id);
    std::string text;
    if (history.registerFlag)
        text += HTTPText::Std(cCommandRegisterHeader) + ": " + std::to_string(SecureRandom32()) + cCRLF;
    if (history.forceRefresh)
        text += HTTPText::Std(cCommandForceRefreshHeader) + ": " + std::to_string(SecureRandom32()) + " 0" + cCRLF;
    if (history.resendReport)
        text += HTTPText::Std(cCommandResendReportHeader) + ": " + std::to_string(SecureRandom32()) + " " +
                std::to_string(history.resendLower) + " " + std::to_string(history.resendUpper) + cCRLF;
    if (IsLogging(U8("debug")))
        LogStreamHandler(U8("debug"), U8(""))
            << "Fetching the versions of all known sites in response to command poll from client " << id;
    const std::string siteHeader = HTTPText::Std(cCommandHasSiteVersionHeader);
    for (const auto& site : m_neighbours.ExpectedSiteVersions()) {
        const bool many = site.second.manyVersionCRC != 0;
        text += siteHeader + ": " + site.first + (many ? " 1 " : " 0 ") +
                std::to_string(many ? site.second.manyVersionCRC : site.second.version) + cCRLF;
    }
    text += siteHeader + ": " + m_neighbours.MailboxSiteURL(id) + " 1 " +
            std::to_string(m_neighbours.MailboxVersionCRC(id)) + cCRLF;
    return MakeResponse(text, HTTPHeaders(), NullOrConstRef<RegisterMeRequest>());
}

bool ClientRegisterPlugIn::IsFromParent(const IPAddressUnified& peer)
{
    const URL parent = m_configuration.ParentRelayURL();
    if (parent.UTextWithFragment().IsEmpty()) return false;
    const std::string host = HTTPText::Std(URLInfo(parent).UnbracketedHost());
    if (host.empty()) return false;
    for (const IPAddressUnified& address : AddressesOf(host))
        if (address == peer) return true;
    return false;
}

HTTPResponse ClientRegisterPlugIn::HandleNotifyClients(const CGIParameterMgr& parameters,
                                                       const IPAddressUnified& peer)
{
    // Commands come down the tree only: a child or a stranger must not push commands to this relay's clients.
    if (!peer.isLoopbackAddress() && !IsFromParent(peer)) {
        if (IsLogging(U8("debug")))
            LogStreamHandler(U8("debug"), U8("")) << "ClientRegister: refused client notification from "
                                                  << HTTPText::AddressText(peer) << ", which is not the parent";
        return Refused403();
    }
    // A command that cannot be read is the sender's error and is answered as such, naming what is missing,
    // rather than by a reset: a person filling in a form (the diagnostics page) is told what to add.
    std::string missing;
    if (!parameters.ExistsParam(cBody)) missing = "\"Body\" (the command)";
    if (Is(parameters.GetSingleValueString(cRequestType), cNotifyClient) && !parameters.ExistsParam(cComputerID))
        missing += std::string(missing.empty() ? "" : " and ") + "\"ComputerID\" (the computer)";
    if (!missing.empty()) return BadNotification("the request names no " + missing);
    try {
        m_neighbours.QueueForwardedNotification(parameters);
    } catch (const UnknownClientCommand&) {
        return BadNotification("\"Body\" names no known command");
    } catch (const NotANumeral&) {
        return BadNotification("a number of the command (\"ComputerID\", \"Argument\", \"Argument2\") is not one");
    } catch (const NumeralTooLarge&) {
        return BadNotification("a number of the command (\"ComputerID\", \"Argument\", \"Argument2\") is out of range");
    } catch (const DebuggableException& unreadable) {
        return BadNotification("the command cannot be read: " + HTTPText::Std(unreadable.uwhat()));
    }
    return MakeResponse(HTTPText::Std(cSuccess) + cCRLF + "1" + cCRLF, HTTPHeaders(),
                        NullOrConstRef<RegisterMeRequest>());
}

HTTPResponse ClientRegisterPlugIn::BadNotification(const std::string& reason)
{
    if (IsLogging(U8("debug")))
        LogStreamHandler(U8("debug"), U8("")) << "ClientRegister: refused client notification: " << HTTPText::Ref(reason);
    HTTPHeaders headers;
    headers.Add(U8("Content-Type"), U8("text/plain; charset=UTF-8"));
    headers.Add(U8("x-tavrix-itclient-status"), U8("0"));
    return MakeResponse(std::string(cCRLF) + "Error: " + reason + cCRLF, headers, NullOrConstRef<RegisterMeRequest>())
        .Status(400);
}

HTTPResponse ClientRegisterPlugIn::MakeResponse(const std::string& body, const HTTPHeaders& headers,
                                                NullOrConstRef<RegisterMeRequest> request)
{
    std::vector<AnswerField> fields;
    for (auto field = headers.begin(); field != headers.end(); ++field) fields.push_back({field.Name(), field.Value()});
    return MakeResponse(body, fields, request);
}

HTTPResponse ClientRegisterPlugIn::MakeResponse(const std::string& body, const std::vector<AnswerField>& fields,
                                                NullOrConstRef<RegisterMeRequest> request)
{
    HTTPResponse response(200, HTTPText::Ref(body));
    const auto given = [&](const UStringRef<UTF8>& name) {
        for (const AnswerField& field : fields)
            if (HTTPText::EqualIgnoringCase(HTTPText::View(field.name), HTTPText::View(name))) return true;
        return false;
    };
    // The relay's own field of each name the caller does not give.
    const auto own = [&](const UStringRef<UTF8>& name, const UStringRef<UTF8>& value) {
        if (!given(name)) response.Header(name, value);
    };
    const std::string& version = RelayVersionText();
    static const std::string server = "TavrixHTTPServer/" + RelayVersionText();
    own(U8("x-tavrix-itclient-status"), U8("1"));
    own(U8("Server"), HTTPText::Ref(server));
    if (!given(U8("Date"))) {
        const AutoUString<UTF8> date = CGIUtility::MIMEServerDate(true);
        if (!date.Ref().IsEmpty()) response.Header(U8("Date"), date.Ref());
    }
    own(U8("x-tavrix-clientregister-version"), HTTPText::Ref(version));
    own(U8("x-tavrix-localrelay-version"), HTTPText::Ref(version));
    own(U8("x-tavrix-authenticating"), m_authenticating ? U8("true") : U8("false"));
    if (!given(U8("x-cadrel-site-gather-url")))
        response.Header(U8("x-cadrel-site-gather-url"), m_neighbours.DeploymentGatherURL().UTextWithFragment());
    if (request && request->m_RelayChain && !given(cRelayChainHeader)) {
        const std::string node =
            RelayChainMessage().RelayChainNode(HTTPText::Std(cRelayChainRelayMark), m_registrations.LocalComputerID());
        response.Header(cRelayChainHeader, HTTPText::Ref(node));
    }
    for (const AnswerField& field : fields) response.headers.Add(field.name, field.value);
    return response;
}
