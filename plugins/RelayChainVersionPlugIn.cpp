#include "plugins/RelayChainVersionPlugIn.h"

#include "formats/URLBuilder.h"
#include "http/client/HTTPRequestOptions.h"
#include "http/client/ProductVersion.h"
#include "http/client/RelayHTTPRequester.h"
#include "http/server/cgi/CGIParameterMgr.h"
#include "http/server/plugin/HTTPPlugInInterface.h"

namespace {

const UStringRef<UTF8> cVersionParameter = U8("Version");
constexpr uint32_t cValidCertificate = 1;

}  // namespace

RelayChainVersionPlugIn::RelayChainVersionPlugIn(KIVServiceType serviceType, bool authenticating,
                                                 RelayHTTPRequester& requester)
    : HTTPPlugIn(U8("relay-chain-version"), ThreadPerRequest),
      m_serviceType(serviceType),
      m_authenticating(authenticating),
      m_requester(requester)
{
}

RelayChainVersionPlugIn::~RelayChainVersionPlugIn() = default;

WinVersion RelayChainVersionPlugIn::OwnVersion()
{
    bool valid = false;
    return ValidWinVersionFromString(ConstData(KIVProduct::cVersionText), valid);
}

HTTPResponse RelayChainVersionPlugIn::Answer(const HTTPRequestParameters& request)
{
    if (request.method != HTTPMethod::GET) return ClientHTTPResponse(405);
    if (m_authenticating && request.connection.CertificateMark() != cValidCertificate)
        return ClientHTTPResponse(403, U8("Invalid certificate"));
    const CGIParameterMgr parameters(request.url);
    if (!parameters.ExistsParam(cVersionParameter))
        return ClientHTTPResponse(400, U8("\r\nError: no version specified\r\n"));
    // A repeated "Version" is the child's error: answered as an invalid one rather than left to reset the link.
    if (parameters.GetParameterObject(cVersionParameter).Values().size() > 1)
        return ClientHTTPResponse(400, U8("\r\nError: invalid version specified\r\n"));
    const UStringRef<UTF8> text = parameters.GetSingleValueString(cVersionParameter);
    bool valid = false;
    const WinVersion parsed = ValidWinVersionFromString(text, valid);
    if (!valid) return ClientHTTPResponse(400, U8("\r\nError: invalid version specified\r\n"));
    if (parsed > OwnVersion()) return ClientHTTPResponse(501);
    return ForwardRequest(text);
}

void RelayChainVersionPlugIn::Run(std::unique_ptr<HTTPPlugInInterface> channel)
{
    StartReceiveAndEnd(channel->Response(), Answer(*channel->Parameters()));
}

URL RelayChainVersionPlugIn::ConstructUrlRequest(const UStringRef<UTF8>& version) const
{
    URLBuilder builder(ParentURL());
    builder.Path("relay-chain-version").RemoveFragment();
    const URL configured = builder.Finish();
    const URLInfo parent(configured);
    URLQueryBuilder query = parent.HasQuery() ? URLQueryBuilder(builder, parent.Query()) : URLQueryBuilder(builder);
    query.Add(URLQueryBuilder::Encode(cVersionParameter), URLQueryBuilder::Encode(version)).End();
    return builder.Finish();
}

HTTPResponse RelayChainVersionPlugIn::ForwardRequest(const UStringRef<UTF8>& version) const
{
    return ForwardToParent([&] { return ConstructUrlRequest(version); },
                           [this](const URL& url, HTTPResponseReceiver& receiver) {
                               m_requester.Get(url, receiver, HTTPHeaders(), NullOrConstRef<Interruptor>(), true,
                                               HTTPRequestOptions());
                           },
                           U8("Unable to forward relay-chain-version: "), U8("No parent relay is configured"));
}
