#pragma once

// The plug-ins of this directory: start here.
//
//   registration/PlugInRequestForwarder.h  the parent URL and the forward shared by the plug-ins that ask the
//                                          parent (below, so the key exchange uses it too)
//   plugins/RelayChainVersionPlugIn.h   "relay-chain-version" (this header)
//   plugins/FastQuestionCollection.h    fast-question bodies in memory; FastQuestionRemovalTask.h, its clean-up
//   plugins/FastQuestionPlugIn.h        "retrieve-query-content"
//   plugins/SiteFileDownloadPlugIn.h    "qvsites", the mirrored sites' files
//   notify/SerializedFastQuestion.h     a fast question and its JSON form (below, so notify/ reads it too)
//
// "relay-chain-version": a child asks whether the chain up to the root takes its version. A version newer than
// this relay's own product version is answered 501 here; any other is passed to the parent (the parent URL's own
// query kept, "Version" appended) and the parent's answer goes back unchanged. In authenticating mode the
// client certificate is checked here, since the request policy lets any certificate through to this plug-in.

#include <memory>

#include "core/WinVersion.h"
#include "http/server/plugin/HTTPPlugIn.h"
#include "http/server/HTTPResponse.h"
#include "registration/PlugInRequestForwarder.h"
#include "relay/ServiceType.h"

class RelayHTTPRequester;

class RelayChainVersionPlugIn : public HTTPPlugIn, public PlugInRequestForwarder {
public:
    RelayChainVersionPlugIn(KIVServiceType serviceType, bool authenticating, RelayHTTPRequester& requester);
    ~RelayChainVersionPlugIn() override;

    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override;
    bool RequireValidClientCertificate() const override { return false; }

    // The answer Run gives.
    HTTPResponse Answer(const HTTPRequestParameters& request);
    URL ConstructUrlRequest(const UStringRef<UTF8>& version) const;
    HTTPResponse ForwardRequest(const UStringRef<UTF8>& version) const;

    // The build's product version.
    static WinVersion OwnVersion();

private:
    KIVServiceType m_serviceType;
    bool m_authenticating;
    RelayHTTPRequester& m_requester;
};
