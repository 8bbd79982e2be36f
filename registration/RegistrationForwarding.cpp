// Registration requests: the completion of the request, the relay's own limits, the forward to the parent and
// the recording of an accepted registration.

#include <atomic>
#include <mutex>
#include <string>

#include "core/AsciiNumerals.h"
#include "formats/URLBuilder.h"
#include "formats/URLInfo.h"
#include "http/server/HTTPText.h"
#include "http/server/cgi/CGIUtility.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "logging/RepeatedFailureLine.h"
#include "registration/ClientRegisterPlugIn.h"
#include "registration/ClientRegisterVocabulary.h"
#include "registration/ParentURLs.h"

using namespace ClientRegisterVocabulary;

namespace {

const char* const cRegistrationPath = "/cgi-bin/qvtrennavar/clientregister.exe";

// A registration that could not be forwarded, said in words before its failure leaves for the plug-in
// framework, whose line names neither the parent nor what to do. Said again at most every 10 minutes while the
// same parent fails alike: every client of a relay whose parent is down would otherwise add its own line.
void SayForwardingFailed(const URL& parent, const char* setting)
{
    static std::mutex lock;
    static RepeatedFailureLine line(600 * TimeInterval::Second());
    if (!IsLogging(U8("critical"))) return;
    const std::string target = HTTPText::Std(URLBuilder(parent).RemoveQuery().Finish().UTextWithFragment());
    const std::string reason = HTTPText::Std(MakeDiagnosticMessage().Ref());
    std::string said;
    {
        std::lock_guard<std::mutex> hold(lock);
        said = line.Line(target + " " + reason.substr(0, reason.find(" after ")),
                         "ClientRegister: a registration could not be forwarded to the parent " + target + " (" +
                             setting + "): " + reason +
                             ". The client gets no answer and registers again later; check that the parent answers "
                             "at that URL, or correct the setting",
                         Instant::Now());
    }
    if (!said.empty()) LogStreamHandler(U8("critical"), U8("")) << HTTPText::Ref(said);
}

// The relay's own client registers with no target it may go to.
class NoParentForLocalClient : public DebuggableException {};

class LocalClientRegistration {
public:
    explicit LocalClientRegistration(ClientRegisterPlugIn& plugIn) : m_plugIn(plugIn)
    {
        m_plugIn.StartLocalClientRegistration();
    }
    ~LocalClientRegistration() { m_plugIn.EndLocalClientRegistration(); }
    LocalClientRegistration(const LocalClientRegistration&) = delete;
    LocalClientRegistration& operator=(const LocalClientRegistration&) = delete;

private:
    ClientRegisterPlugIn& m_plugIn;
};

URL BuildForwardingURL(const URL& base, URLEncodedData query, bool https, bool replacePath)
{
    URLBuilder builder(base);
    if (replacePath) builder.Path(cRegistrationPath);
    builder.Query(query);
    if (https) builder.Scheme("https");
    return builder.Finish();
}

// What the builder makes of one base around the query, kept per thread while the base stands: a registration
// then joins three texts instead of parsing the parent's URL and building it again. A base the builder does
// not write as prefix, query and suffix (an opaque one, which keeps no query, or one holding the marker byte) is
// built each time.
struct ForwardingTemplate {
    std::string base;
    bool https = false;
    bool known = false;
    bool split = false;
    std::string prefix;
    std::string suffix;
};

const char cQueryMark = '\x01';

std::atomic<uint64_t> forwardingTemplateBuilds{0};

URL ForwardingURL(const URL& base, const RegisterMeRequest& request, bool https, bool replacePath)
{
    thread_local ForwardingTemplate templates[2];
    ForwardingTemplate& kept = templates[replacePath ? 1 : 0];
    const UStringRef<UTF8> baseText = base.UTextWithFragment();
    if (!kept.known || kept.https != https || HTTPText::Std(baseText) != kept.base) {
        forwardingTemplateBuilds.fetch_add(1, std::memory_order_relaxed);
        // Kept only once built: a base the builder refuses fails this registration and is tried again by the next.
        kept.known = false;
        const std::string marker(1, cQueryMark);
        const std::string built =
            HTTPText::Std(BuildForwardingURL(base, URLEncodedData(HTTPText::Ref(marker)), https, replacePath)
                              .UTextWithFragment());
        kept.base = HTTPText::Std(baseText);
        kept.https = https;
        const size_t at = built.find(cQueryMark);
        kept.split = kept.base.find(cQueryMark) == std::string::npos && at != std::string::npos &&
                     built.find(cQueryMark, at + 1) == std::string::npos;
        if (kept.split) {
            kept.prefix = built.substr(0, at);
            kept.suffix = built.substr(at + 1);
        }
        kept.known = true;
    }
    const URLEncodedString query = request.ForwardingQuery();
    // An empty query leaves the "?" out: the builder's own rule.
    if (!kept.split || query.Data().Length() == 0) return BuildForwardingURL(base, query.Data(), https, replacePath);
    std::string text;
    text.reserve(kept.prefix.size() + query.Data().Length() + kept.suffix.size());
    text += kept.prefix;
    text.append(reinterpret_cast<const char*>(query.Data().begin), query.Data().Length());
    text += kept.suffix;
    return URL(HTTPText::Ref(text));
}

}  // namespace

HTTPResponse ClientRegisterPlugIn::HandleRegisterMe(const URL& url, const IPAddressUnified& peer,
                                                    const HTTPHeaders& headers, bool https)
{
    return HandleRegisterMe(CGIUtility::GetNameValuePairs(URLInfo(url).Query()), peer, headers, https);
}

HTTPResponse ClientRegisterPlugIn::HandleRegisterMe(const std::vector<URLQueryParameter>& query,
                                                    const IPAddressUnified& peer, const HTTPHeaders& headers,
                                                    bool https)
{
    RegisterMeRequest request(query, headers);
    InitializeRequest(request, peer);
    HTTPResponse response;
    if (!peer.isLoopbackAddress() && !SatisfiesConstraints(request, response)) return response;

    if (request.m_LocalClient) {
        LocalClientRegistration running(*this);
        const URL target = LocalClientTarget(headers);
        bool forwarded = false;
        try {
            forwarded = ForwardRegistration(request, ForwardingURL(target, request, https, true), response, headers);
        } catch (...) {
            SayForwardingFailed(ForwardingURL(target, request, https, true), "__Relay_Control_Server1");
            throw;
        }
        if (forwarded) {
            UpdateParentURLs(target);
            m_registrations.Register(request, peer, nullptr, nullptr, nullptr, nullptr);
        }
        return response;
    }

    if (request.m_IsRelay && IsLocalClientRegistering()) return LocalClientIsRegisteringResponse();
    const URL forwardingURL = ForwardingURL(m_configuration.ParentRelayURL(), request, https, false);
    bool forwarded = false;
    try {
        forwarded = ForwardRegistration(request, forwardingURL, response, headers);
    } catch (...) {
        SayForwardingFailed(forwardingURL, "_Trennavar Server_ClientRegister_ParentRelayURL");
        throw;
    }
    if (forwarded) {
        const uint64_t id = m_registrations.Register(request, peer, nullptr, nullptr, nullptr, nullptr);
        if (request.m_PersistentConnection) {
            const int32_t code = m_neighbours.CheckPersistentConnectionEligibility(id, peer, false);
            response.Header(cPersistentConnectionHeader, HTTPText::Ref(std::to_string(code)));
        }
    }
    return response;
}

URL ClientRegisterPlugIn::LocalClientTarget(const HTTPHeaders& headers)
{
    const UStringRef<UTF8> named = headers.ValueOrEmpty(U8("__Relay_Control_Server1"));
    if (!named.IsEmpty()) {
        const URL target(named);
        if (IsAcceptableParentURL(target)) return target;
        if (IsLogging(U8("critical")))
            LogStreamHandler(U8("critical"), U8(""))
                << "ClientRegister: ignoring the local client's parent \"" << named
                << "\", which is not an http or https URL with a host";
    }
    const URL configured = ReadLocalClientParentURL();
    if (IsAcceptableParentURL(configured)) return configured;
    if (IsLogging(U8("critical")))
        LogStreamHandler(U8("critical"), U8("")) << "ClientRegister: the local client names no usable parent relay";
    throw NoParentForLocalClient();
}

void ClientRegisterPlugIn::InitializeRequest(RegisterMeRequest& request, const IPAddressUnified& peer)
{
    if (peer.isLoopbackAddress() && !request.m_RequiresProxy) {
        request.m_LocalClient = true;
        request.m_IsRelay = true;
        request.m_RelayVersion = WinVersionFromString(HTTPText::Ref(RelayVersionText()));
        return;
    }
    if (request.m_ParentID != 0) return;
    request.m_ParentID = m_registrations.LocalComputerID();
    if (request.m_RequiresProxy) return;
    const RegistrationSettings settings = KeptRegistrationSettings();
    request.m_MaxChildren = settings.maxChildCount;
    request.m_MaxRelayChildren = settings.maxChildRelayCount;
    if (request.m_Adapters.size() > 1) request.ChooseAdapter(SelectAdapterForAddress(request.m_Adapters, peer));
    if (request.m_PersistentAdapters.size() > 1)
        request.ChoosePersistentAdapter(
            SelectPersistentAdapterForAddress(request.m_PersistentAdapters, request.m_PersistentAddress.Ref()));
}

bool ClientRegisterPlugIn::SatisfiesConstraints(const RegisterMeRequest& request, HTTPResponse& response)
{
    const RegistrationSettings settings = KeptRegistrationSettings();
    const uint32_t minLimit = settings.minHopEstimateLimit;
    const uint32_t maxLimit = settings.maxHopEstimateLimit;
    if ((minLimit != 0 && request.m_MinHops > minLimit) || (maxLimit != 0 && request.m_MaxHops > maxLimit)) {
        response = HopCountExceededResponse(minLimit, maxLimit, request);
        return false;
    }
    if (!request.m_Root.UTextWithFragment().IsEmpty() && !(request.m_Root == DeploymentURL())) {
        response = WrongDeploymentResponse(request);
        return false;
    }
    if (request.m_DeploymentSerialNumber != 0 &&
        request.m_DeploymentSerialNumber != m_neighbours.DeploymentSerialNumber()) {
        response = WrongDeploymentResponse(request);
        return false;
    }
    if (WinVersionFromString(HTTPText::Ref(RelayVersionText())) < request.m_MinRelayVersion) {
        response = MinVersionNotMetResponse(request);
        return false;
    }
    return true;
}

bool ClientRegisterPlugIn::ForwardRegistration(RegisterMeRequest& request, const URL& forwardingURL,
                                               HTTPResponse& response, const HTTPHeaders& headers)
{
    const std::string prefix = HTTPText::Std(cClientHeaderPrefix);
    HTTPHeaders copied;
    for (auto field = headers.begin(); field != headers.end(); ++field) {
        const UStringRef<UTF8> name = field.Name();
        // Header names are case-insensitive; the copy keeps the name as received.
        if (name.SizeInUnits() >= prefix.size() &&
            HTTPText::EqualIgnoringCase(HTTPText::View(name).substr(0, prefix.size()), prefix))
            copied.Add(name, field.Value());
    }
    const HTTPResponse parent = m_parentRequester.Get(forwardingURL, false, copied, HTTPRequestOptions());
    const bool accepted = HTTPText::Std(parent.headers.ValueOrEmpty(U8("x-tavrix-clientregister-status"))) ==
                          HTTPText::Std(cSuccess);
    if (accepted) {
        request.m_ComputerID = ChosenComputerID(parent);
        request.ChooseAdapter(ChosenAdapter(parent));
        response = ForwardSuccessfulRegistrationResponse(parent);
    } else {
        response = ForwardErrorRegistrationResponse(parent);
    }
    return accepted;
}

uint64_t ClientRegisterPlugIn::ForwardingBaseBuilds() { return forwardingTemplateBuilds.load(std::memory_order_relaxed); }

uint64_t ClientRegisterPlugIn::ChosenComputerID(const HTTPResponse& parentResponse)
{
    const std::string value = HTTPText::Std(parentResponse.headers.ValueOrEmpty(U8("x-tavrix-itclient-computerid")));
    const std::string id = value.substr(0, value.find(','));
    return ReadAsciiDecimalNumeral64(HTTPText::Bytes(id));
}

NullOr<WakeOnLANAdapterInfo> ClientRegisterPlugIn::ChosenAdapter(const HTTPResponse& parentResponse)
{
    const UStringRef<UTF8> value = parentResponse.headers.ValueOrEmpty(cWakeOnLANAdapterInfoHeader);
    if (value.IsEmpty()) return NullOr<WakeOnLANAdapterInfo>();
    return NullOr<WakeOnLANAdapterInfo>(TextToWakeOnLANAdapterInfo(value));
}

URL ClientRegisterPlugIn::DeploymentURL()
{
    const URL gather = m_neighbours.DeploymentGatherURL();
    if (gather.UTextWithFragment().IsEmpty()) return gather;
    return URLBuilder(gather).RemovePath().RemoveQuery().RemoveFragment().Finish();
}

bool ClientRegisterPlugIn::IsLocalClientRegistering() const { return *m_localClientRegistrations.Acquire() != 0; }

void ClientRegisterPlugIn::StartLocalClientRegistration() { ++*m_localClientRegistrations.Acquire(); }

void ClientRegisterPlugIn::EndLocalClientRegistration() { --*m_localClientRegistrations.Acquire(); }
