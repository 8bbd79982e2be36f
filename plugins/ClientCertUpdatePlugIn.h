#pragma once

// "update-client-certificate" and "manual-update-client-certificate": a computer renews its client
// certificate through its relay, which passes the request to its parent's "/update-client-certificate" and
// relays the answer. On an authenticating relay a request without a valid certificate from another machine must
// take the manual path with Basic credentials (user "tovek"): the configured password
// (KIVRelay/Comm/ClientCertUpdatePassword, else the relay's password file) or a line of the one-time password
// file "ManualUpdateCertificatePasswords" in the storage directory, which is removed once used.
//
// Passwords are compared in constant time and never logged; the child's "Authorization" never goes upstream.
// Failed checks are throttled per peer address (429 while throttled). A request over a valid client certificate
// may only name that certificate's computer or one below it (403 otherwise): no computer renews another's.

#include <memory>
#include <mutex>

#include "core/NullOr.h"
#include "http/server/HTTPHeaders.h"
#include "http/server/plugin/HTTPPlugIn.h"
#include "http/server/HTTPResponse.h"
#include "platform/FileLocation.h"
#include "plugins/PeerAttemptLimit.h"
#include "registration/PlugInRequestForwarder.h"
#include "text/CopiedUString.h"

class ClientRegistrationList;
class RelayHTTPRequester;

struct PasswordProtectedError {
    enum Value { NotAllowed = 0, InvalidCredentials = 1, Accepted = 2 };
};

class ClientCertUpdatePlugIn : public HTTPPlugIn {
public:
    // registrations: where a certificate's computer is looked up; null answers every certified request 403.
    ClientCertUpdatePlugIn(bool authenticating, ClientRegistrationList* registrations);
    ~ClientCertUpdatePlugIn() override;

    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override;
    bool RequireValidClientCertificate() const override { return false; }
    virtual HTTPResponse HandleRequest(const UStringRef<UTF8>& computerId, bool refreshCapable) = 0;

    HTTPResponse Answer(const HTTPRequestParameters& request);
    PasswordProtectedError::Value VerifyCredentials(const HTTPHeaders& headers);
    NullOr<CopiedUString<UTF8>> Password() const;
    const FileLocation& OneTimePasswordFile() const { return m_oneTimeFile; }

private:
    bool ConsumeOneTimePassword(const std::string& password);
    bool NamesCertifiedComputerOrBelow(const HTTPRequestParameters& request, const UStringRef<UTF8>& computerId);

    const bool m_authenticating;
    ClientRegistrationList* const m_registrations;
    PeerAttemptLimit m_failedChecks;
    const FileLocation m_oneTimeFile;
    std::mutex m_fileMutex;
};

class RelayClientCertUpdatePlugIn : public ClientCertUpdatePlugIn, public PlugInRequestForwarder {
public:
    RelayClientCertUpdatePlugIn(bool authenticating, ClientRegistrationList* registrations,
                                RelayHTTPRequester& requester);
    ~RelayClientCertUpdatePlugIn() override;

    HTTPResponse HandleRequest(const UStringRef<UTF8>& computerId, bool refreshCapable) override;
    URL ConstructUrlRequest(const UStringRef<UTF8>& computerId, bool refreshCapable) const;

private:
    RelayHTTPRequester& m_requester;
};
