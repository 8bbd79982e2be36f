#include "registration/KeyExchangePlugIn.h"

#include "core/Buffer.h"
#include "formats/URLBuilder.h"
#include "formats/URLInfo.h"
#include "http/server/cgi/CGIParameterMgr.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/HTTPText.h"
#include "registration/ClientRegisterConfiguration.h"
#include "registration/HeldBodiesBudget.h"
#include "settings/InstallDirectories.h"

namespace {

constexpr uint32_t cCertificateValid = 1;  // the request policy's mark of a valid client certificate

// The first component of the request path, without the leading "/".
std::string FirstPathComponent(const URL& url)
{
    const URLInfo info(url);
    if (!info.HasPath()) return std::string();
    std::string path = HTTPText::Std(info.Path().UText());
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    return path.substr(0, path.find('/'));
}

class BodyTooLarge : public DebuggableException {};
class BodiesBudgetSpent : public DebuggableException {};

// Every piece is reserved in the shared budget before it is kept.
std::string ReadBody(HTTPPlugInInterface& channel, BudgetReservation& reservation)
{
    std::string body;
    BufferOfSize<16384> buffer;
    while (!channel.Finished()) {
        buffer.Clear();
        channel >> buffer;
        if (body.size() + buffer.Filled().Length() > KeyExchangePlugIn::cMaxBodyBytes) throw BodyTooLarge();
        if (!reservation.TryAdd(buffer.Filled().Length())) throw BodiesBudgetSpent();
        body.append(buffer.Filled().Chars(), buffer.Filled().Length());
    }
    return body;
}

}  // namespace

KeyExchangePlugIn::KeyExchangePlugIn(bool authenticating)
    : PasswordProtectedRequestHelper<KeyExchangePlugIn>(NullOr<std::string>(),
                                                        StorageDirectory().Child(U8("KeyExchangePasswords"))),
      HTTPPlugIn(U8("key-exchange"), ThreadPerRequest),
      m_authenticating(authenticating)
{
    AddPath(U8("manual-key-exchange"));
}

KeyExchangePlugIn::KeyExchangePlugIn(bool authenticating, const std::string& password,
                                     const FileLocation& oneTimePasswordFile)
    : PasswordProtectedRequestHelper<KeyExchangePlugIn>(NullOr<std::string>(password), oneTimePasswordFile),
      HTTPPlugIn(U8("key-exchange"), ThreadPerRequest),
      m_authenticating(authenticating)
{
    AddPath(U8("manual-key-exchange"));
}

void KeyExchangePlugIn::Run(std::unique_ptr<HTTPPlugInInterface> channel)
{
    const HTTPResponse response = Answer(*channel);
    StartReceiveAndEnd(channel->Response(), response);
}

HTTPResponse KeyExchangePlugIn::Answer(HTTPPlugInInterface& channel)
{
    const HTTPRequestParameters& request = *channel.Parameters();
    if (request.method != HTTPMethod::POST) return ClientHTTPResponse(405, U8("Only POSTs are allowed"));
    if (m_authenticating && request.connection.CertificateMark() != cCertificateValid) {
        if (!HTTPText::EqualIgnoringCase(FirstPathComponent(request.url), "manual-key-exchange"))
            return ClientHTTPResponse(403, U8("Key-exchanges are not allowed on authenticating relays"));
        switch (VerifyCredentials(request.headers)) {
        case PasswordCheckResult::NotAllowed:
            return ClientHTTPResponse(403, U8("Manual key exchange is not allowed on this relay"));
        case PasswordCheckResult::InvalidCredentials: {
            HTTPResponse refused = ClientHTTPResponse(401, U8("Invalid manual-key-exchange authentication"));
            refused.Header(U8("WWW-Authenticate"), U8("Basic realm=\"Manual Key Exchange\""));
            return refused;
        }
        case PasswordCheckResult::Accepted:
            break;
        }
    }
    // Held until the answer is made: the body and what is made of it go up to the parent whole.
    BudgetReservation reservation(HeldBodiesBudget());
    std::string body;
    try {
        body = ReadBody(channel, reservation);
    } catch (const BodyTooLarge&) {
        return ClientHTTPResponse(413, U8("Key-exchange request too large"));
    } catch (const BodiesBudgetSpent&) {
        channel.Parameters()->closeAfterResponse = true;
        return ClientHTTPResponse(413, U8("Too many key-exchange requests at once: try again later"));
    }
    const CGIParameterMgr parameters(request.url);
    const bool refreshCapable = parameters.GetSingleValueBoolIfExists(U8("CertificateRefreshCapable"), false);
    return HandleRequest(body, refreshCapable);
}

RelayKeyExchangePlugIn::RelayKeyExchangePlugIn(bool authenticating, HTTPRequester& requester)
    : KeyExchangePlugIn(authenticating), m_requester(requester)
{
}

RelayKeyExchangePlugIn::RelayKeyExchangePlugIn(bool authenticating, HTTPRequester& requester,
                                               const std::string& password, const FileLocation& oneTimePasswordFile)
    : KeyExchangePlugIn(authenticating, password, oneTimePasswordFile), m_requester(requester)
{
}

URL RelayKeyExchangePlugIn::ConstructUrlRequest(bool refreshCapable) const
{
    const URL parent = ClientRegisterConfiguration().ParentRelayURL();
    if (parent.UTextWithFragment().IsEmpty()) throw ParentMissingException();
    URLBuilder builder(parent);
    builder.Path("/key-exchange").RemoveQuery().RemoveFragment();
    if (refreshCapable) builder.Query(U8("CertificateRefreshCapable=1"));
    return builder.Finish();
}

HTTPResponse RelayKeyExchangePlugIn::HandleRequest(const std::string& body, bool refreshCapable)
{
    return ForwardToParent(
        [&] { return ConstructUrlRequest(refreshCapable); },
        [&](const URL& url, HTTPResponseReceiver& receiver) {
            m_requester.Post(url, ConstData(body.data(), body.size()), receiver, HTTPHeaders(),
                             NullOrConstRef<Interruptor>());
        },
        U8("Unable to forward key-exchange: "), U8("No parent relay is configured"));
}
