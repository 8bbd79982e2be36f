#pragma once
// ClientRegisterPlugIn: the plug-in through which clients and child relays register (forwarded to the
// parent), ask for the relay's computer ID, ask whether a computer is below the relay, poll for commands and
// hand client commands down. Served paths "ClientRegister" and "cgi-bin/qvtrennavar/ClientRegister.exe";
// every request is a GET whose query names a "RequestType"; every answer but the 405, the 301 and an escaped
// exception goes through MakeResponse, which adds the relay's identification headers.
//
// Dispatch, the envelope and the simple request types: ClientRegisterPlugIn.cpp; registration handling and
// forwarding: RegistrationForwarding.cpp; the registration answers and the relay chain: RegistrationAnswers.cpp.
//
// Hardening beyond the wire protocol: "NotifyClient"/"NotifyAllClients" are taken only from a loopback peer or
// from an address of the configured parent, and one that cannot be read (no "Body", no "ComputerID" for one
// computer, a bad number or command) is answered 400 with a plain text that names the fault, not reset;
// "FetchCommands" over a connection with a valid client certificate that names a computer consumes only that
// computer's commands; the local client's "__Relay_Control_Server1" target is believed only from a loopback
// socket peer and only when it is an http(s) URL with a host.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/IPAddressUnified.h"
#include "core/MutexGuarded.h"
#include "core/NullOr.h"
#include "formats/URL.h"
#include "formats/URLQueryParameter.h"
#include "http/client/HTTPRequester.h"
#include "http/server/cgi/CGIParameterMgr.h"
#include "http/server/HTTPHeaders.h"
#include "http/server/plugin/HTTPPlugIn.h"
#include "http/server/HTTPResponse.h"
#include "registration/ClientRegisterConfiguration.h"
#include "registration/ClientRegisterNeighbours.h"
#include "registration/ClientRegistrationList.h"
#include "registration/RegisterMeRequest.h"

class HTTPPlugInInterface;

// The relay's version: four numeric parts, the one constant of the build every answer names.
const std::string& RelayVersionText();

// The computer the connection's client certificate names ("ComputerID:" in its subject), when the relay's
// request policy found the certificate valid; none otherwise.
NullOr<uint64_t> CertifiedComputerID(const HTTPPlugInInterface& channel);

class ClientRegisterPlugIn : public HTTPPlugIn {
public:
    ClientRegisterPlugIn(ClientRegistrationList& registrations, ClientRegisterNeighbours& neighbours,
                         HTTPRequester& parentRequester, bool authenticating);

    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override;
    bool RequireDescendant() const override { return false; }

    HTTPResponse HandleRequest(HTTPPlugInInterface& channel);
    // "RegisterMe" and its variants: the HTTPS rule, then HandleRegisterMe.
    HTTPResponse HandleRegistration(HTTPPlugInInterface& channel, const std::vector<URLQueryParameter>& query);

    // The request types answered here.
    HTTPResponse HandleVersion();
    HTTPResponse HandleGetComputerID();
    HTTPResponse HandleIsDescendant(const CGIParameterMgr& parameters);
    HTTPResponse HandleFetchCommands(const CGIParameterMgr& parameters, const NullOr<uint64_t>& certificateID);
    HTTPResponse HandleNotifyClients(const CGIParameterMgr& parameters, const IPAddressUnified& peer);
    // 400, plain text "Error: {reason}" in the envelope, client status 0.
    HTTPResponse BadNotification(const std::string& reason);

    // Registration (RegistrationForwarding.cpp).
    // https: the masthead sets a minimum supported relay level (forwards go over https).
    HTTPResponse HandleRegisterMe(const URL& url, const IPAddressUnified& peer, const HTTPHeaders& headers,
                                  bool https);
    // The same for a query already split into its pairs.
    HTTPResponse HandleRegisterMe(const std::vector<URLQueryParameter>& query, const IPAddressUnified& peer,
                                  const HTTPHeaders& headers, bool https);
    void InitializeRequest(RegisterMeRequest& request, const IPAddressUnified& peer);
    bool SatisfiesConstraints(const RegisterMeRequest& request, HTTPResponse& response);
    bool ForwardRegistration(RegisterMeRequest& request, const URL& forwardingURL, HTTPResponse& response,
                             const HTTPHeaders& headers);
    // How many times a forwarding URL's base was parsed and built in this process: once a thread and base,
    // after which registrations join the kept pieces around their query.
    static uint64_t ForwardingBaseBuilds();
    static uint64_t ChosenComputerID(const HTTPResponse& parentResponse);
    static NullOr<WakeOnLANAdapterInfo> ChosenAdapter(const HTTPResponse& parentResponse);
    URL DeploymentURL();
    bool IsLocalClientRegistering() const;
    void StartLocalClientRegistration();
    void EndLocalClientRegistration();

    // Answers (RegistrationAnswers.cpp).
    HTTPResponse HopCountExceededResponse(uint32_t minLimit, uint32_t maxLimit, const RegisterMeRequest& request);
    HTTPResponse WrongDeploymentResponse(const RegisterMeRequest& request);
    HTTPResponse MinVersionNotMetResponse(const RegisterMeRequest& request);
    HTTPResponse LocalClientIsRegisteringResponse();
    HTTPResponse ForwardSuccessfulRegistrationResponse(const HTTPResponse& parentResponse);
    HTTPResponse ForwardErrorRegistrationResponse(const HTTPResponse& parentResponse);
    static std::string ReplaceUDPPortInHeader(const std::string& text);
    static std::string ReplaceUDPPortInBody(const std::string& text);

    // A field the caller gives an answer, viewed where the caller keeps it (the parent's answer, its own texts).
    struct AnswerField {
        UStringRef<UTF8> name;
        UStringRef<UTF8> value;
    };
    // The envelope of every ordinary answer: status 200, the body, the relay's headers, this relay's
    // relay-chain node when the request carried a chain; the given headers win.
    HTTPResponse MakeResponse(const std::string& body, const HTTPHeaders& headers,
                              NullOrConstRef<RegisterMeRequest> request);
    // The same with the given fields in a list (a name given twice has both values, in order): a forwarded
    // answer's fields go into the answer straight from the parent's, with no map of their own between.
    HTTPResponse MakeResponse(const std::string& body, const std::vector<AnswerField>& fields,
                              NullOrConstRef<RegisterMeRequest> request);

private:
    // The target the local client names for its parent: its header, else its settings; empty when neither
    // holds an acceptable URL.
    URL LocalClientTarget(const HTTPHeaders& headers);
    bool IsFromParent(const IPAddressUnified& peer);

    ClientRegistrationList& m_registrations;
    ClientRegisterNeighbours& m_neighbours;
    HTTPRequester& m_parentRequester;
    ClientRegisterConfiguration m_configuration;
    const bool m_authenticating;
    MutexGuarded<uint32_t> m_localClientRegistrations{0u};
};
