#pragma once
// The key-exchange plug-ins: a client or child relay posts its key-exchange request on "key-exchange", or on
// "manual-key-exchange" with Basic credentials when the relay is authenticating and the connection has no
// valid client certificate. KeyExchangePlugIn checks method, path and credentials and reads the body (at most
// cMaxBodyBytes); RelayKeyExchangePlugIn forwards it to the parent's "/key-exchange" and passes the parent's
// status and body back.

#include <cstdint>
#include <memory>
#include <string>

#include "core/NullOr.h"
#include "http/client/HTTPRequester.h"
#include "http/server/plugin/HTTPPlugIn.h"
#include "http/server/HTTPResponse.h"
#include "platform/FileLocation.h"
#include "registration/PasswordProtectedRequestHelper.h"
#include "registration/PlugInRequestForwarder.h"

class KeyExchangePlugIn : public PasswordProtectedRequestHelper<KeyExchangePlugIn>, public HTTPPlugIn {
public:
    static constexpr uint64_t cMaxBodyBytes = 1024 * 1024;
    static PasswordProtectedNames PasswordNames()
    {
        return {"KeyExchangePassword", "KIVRelay_Comm_KeyExchangePassword", "KeyExchangePasswords"};
    }

    // The one-time password file "KeyExchangePasswords" in the storage directory.
    explicit KeyExchangePlugIn(bool authenticating);
    KeyExchangePlugIn(bool authenticating, const std::string& password, const FileLocation& oneTimePasswordFile);

    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override;
    bool RequireValidClientCertificate() const override { return false; }
    virtual HTTPResponse HandleRequest(const std::string& body, bool refreshCapable) = 0;

    HTTPResponse Answer(HTTPPlugInInterface& channel);

private:
    bool m_authenticating;
};

class RelayKeyExchangePlugIn : public KeyExchangePlugIn {
public:
    RelayKeyExchangePlugIn(bool authenticating, HTTPRequester& requester);
    RelayKeyExchangePlugIn(bool authenticating, HTTPRequester& requester, const std::string& password,
                           const FileLocation& oneTimePasswordFile);

    // The parent's "/key-exchange"; throws ParentMissingException when the parent URL is set empty.
    URL ConstructUrlRequest(bool refreshCapable) const;
    HTTPResponse HandleRequest(const std::string& body, bool refreshCapable) override;

private:
    HTTPRequester& m_requester;
};
