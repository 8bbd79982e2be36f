#include "plugins/ClientCertUpdatePlugIn.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/AsciiNumerals.h"
#include "core/Base64Decoder.h"
#include "formats/URLBuilder.h"
#include "formats/URLInfo.h"
#include "http/client/HTTPRequestOptions.h"
#include "http/client/RelayHTTPRequester.h"
#include "http/server/cgi/CGIParameterMgr.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "platform/FileLineReader.h"
#include "platform/FileWriting.h"
#include "platform/TemporaryFiles.h"
#include "plugins/RefreshCapableRequest.h"
#include "registration/SenderIdentity.h"
#include "settings/ConfigurationNumber.h"
#include "settings/InstallDirectories.h"
#include "settings/ProtectedSecrets.h"
#include "settings/RegistryImplementation.h"
#include "trust/TextObfuscator.h"
#include "text/MakeUString.h"

namespace {

constexpr uint32_t cValidCertificate = 1;
const UStringRef<UTF8> cManualPath = U8("manual-update-client-certificate");

// Equal texts, in a time that depends on the lengths only.
bool SameSecret(const std::string& a, const std::string& b)
{
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const std::string& longer = a.size() >= b.size() ? a : b;
    for (size_t i = 0; i < longer.size(); ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned char>(x ^ y);
    }
    return difference == 0;
}

bool Exists(const FileLocation& file)
{
    struct stat info;
    return ::lstat(file.LibPath().c_str(), &info) == 0;
}

bool FirstSegmentIsManual(const URL& url)
{
    const URLInfo info(url);
    if (!info.HasPath()) return false;
    std::string path(info.Path().UText().begin(), info.Path().UText().end());
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    const std::string first = path.substr(0, path.find('/'));
    const std::string manual(cManualPath.begin(), cManualPath.end());
    if (first.size() != manual.size()) return false;
    for (size_t i = 0; i < first.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(first[i])) != manual[i]) return false;
    return true;
}

}  // namespace

ClientCertUpdatePlugIn::ClientCertUpdatePlugIn(bool authenticating, ClientRegistrationList* registrations)
    : HTTPPlugIn(U8("update-client-certificate"), ThreadPerRequest),
      m_authenticating(authenticating),
      m_registrations(registrations),
      m_oneTimeFile(StorageDirectory().Child(U8("ManualUpdateCertificatePasswords")))
{
    AddPath(cManualPath);
}

ClientCertUpdatePlugIn::~ClientCertUpdatePlugIn() = default;

NullOr<CopiedUString<UTF8>> ClientCertUpdatePlugIn::Password() const
{
    const ConfigurationString setting(cConfigurationClient, U8("KIVRelay"), U8("Comm"), U8("ClientCertUpdatePassword"),
                                      U8(""));
    AutoUString<UTF8> value = MakeUString(setting.value.Ref());
    const bool fromSetting = !value.Ref().IsEmpty();
    if (!fromSetting) value = RetrieveProtectedPassword(U8("KIVRelay_Comm_ClientCertUpdatePassword"));
    if (value.Ref().IsEmpty()) return NullOr<CopiedUString<UTF8>>();
    // A clear-text password typed into the relay's settings moves into its password file on first use; one the
    // local client's settings hold is the client's to keep.
    if (fromSetting && !textobfuscator::IsObfuscated(value.Ref()) &&
        !RegistryImplementation::ExistClientString(cConfigurationClient, U8("KIVRelay"), U8("Comm"),
                                                   U8("ClientCertUpdatePassword")) &&
        StoreProtectedPassword(cRelayPasswordFile, U8("KIVRelay_Comm_ClientCertUpdatePassword"), value.Ref())) {
        ConfigurationString(cConfigurationClient, U8("KIVRelay"), U8("Comm"), U8("ClientCertUpdatePassword"), U8(""))
            .Set(U8(""));
    }
    return NullOr<CopiedUString<UTF8>>(CopiedUString<UTF8>(UnobfuscateProtected(value.Ref()).Ref()));
}

bool ClientCertUpdatePlugIn::ConsumeOneTimePassword(const std::string& password)
{
    std::lock_guard<std::mutex> lock(m_fileMutex);
    if (!Exists(m_oneTimeFile)) return false;
    TemporaryFile rewritten(m_oneTimeFile);
    bool found = false;
    {
        FileWriter writer(rewritten.Path(), 0);
        for (FileLineReader lines(m_oneTimeFile); lines.Unfinished(); ++lines) {
            const std::string line(lines.Line().begin(), lines.Line().end());
            if (SameSecret(line, password)) {
                found = true;
                continue;
            }
            writer << lines.Line() << U8("\n");
        }
    }
    if (!found) {
        rewritten.Abandon();
        return false;
    }
    // The passwords are secrets: only the relay's own user may read them.
    ::chmod(rewritten.LibPath().c_str(), 0600);
    rewritten.CommitReplacing(m_oneTimeFile);
    return true;
}

PasswordProtectedError::Value ClientCertUpdatePlugIn::VerifyCredentials(const HTTPHeaders& headers)
{
    const NullOr<CopiedUString<UTF8>> configured = Password();
    if (configured.IsNull() && !Exists(m_oneTimeFile)) return PasswordProtectedError::NotAllowed;
    const UStringRef<UTF8> authorization = headers.ValueOrEmpty(U8("Authorization"));
    const std::string value(authorization.begin(), authorization.end());
    if (value.compare(0, 6, "Basic ") != 0) return PasswordProtectedError::InvalidCredentials;
    std::string decoded;
    try {
        const std::vector<unsigned char> bytes = Base64Decode(ConstData(value.data() + 6, value.data() + value.size()));
        decoded.assign(bytes.begin(), bytes.end());
    } catch (const DebuggableException&) {
        return PasswordProtectedError::InvalidCredentials;
    }
    const size_t colon = decoded.find(':');
    if (colon == std::string::npos || decoded.substr(0, colon) != "tovek") return PasswordProtectedError::InvalidCredentials;
    const std::string given = decoded.substr(colon + 1);
    if (!configured.IsNull() &&
        SameSecret(given, std::string(configured.Value().Ref().begin(), configured.Value().Ref().end())))
        return PasswordProtectedError::Accepted;
    return ConsumeOneTimePassword(given) ? PasswordProtectedError::Accepted : PasswordProtectedError::InvalidCredentials;
}

HTTPResponse ClientCertUpdatePlugIn::Answer(const HTTPRequestParameters& request)
{
    const CGIParameterMgr parameters(request.url);
    if (!parameters.ExistsParam(cCertificateUpdateComputerIdParameter))
        return ClientHTTPResponse(400, U8("\r\nError: no computer ID specified\r\n"));
    if (request.method != HTTPMethod::GET) return ClientHTTPResponse(405, U8("Only GETs are allowed"));
    if (request.connection.CertificateMark() == cValidCertificate) {
        try {
            if (!NamesCertifiedComputerOrBelow(request, parameters.GetSingleValueString(cCertificateUpdateComputerIdParameter)))
                return ClientHTTPResponse(403, U8("Invalid certificate"));
        } catch (const MoreThanOneURLValue&) {
            return ClientHTTPResponse(400, U8("\r\nError: invalid request parameters\r\n"));
        }
    }
    if (m_authenticating && request.connection.CertificateMark() != cValidCertificate &&
        !request.clientAddress.isLoopbackAddress()) {
        if (!FirstSegmentIsManual(request.url)) return ClientHTTPResponse(403, U8("Manual update certificate is required"));
        if (!m_failedChecks.Allows(request.clientAddress, TimeMark::Now()))
            return ClientHTTPResponse(429, U8("Too many failed manual-update-client-certificate authentications"))
                .Header(U8("Retry-After"), U8("60"));
        switch (VerifyCredentials(request.headers)) {
        case PasswordProtectedError::NotAllowed:
            return ClientHTTPResponse(403, U8("Manual update certificate is not allowed on this relay"));
        case PasswordProtectedError::InvalidCredentials:
            m_failedChecks.Record(request.clientAddress, TimeMark::Now());
            return ClientHTTPResponse(401, U8("Invalid manual-update-client-certificate authentication"))
                .Header(U8("WWW-Authenticate"), U8("Basic realm=\"Manual Client Certificate Update\""));
        case PasswordProtectedError::Accepted:
            break;
        }
    }
    // A repeated parameter is the child's error: 400 rather than a reset connection.
    try {
        const bool refreshCapable = RefreshCapableRequest(parameters);
        return HandleRequest(parameters.GetSingleValueString(cCertificateUpdateComputerIdParameter), refreshCapable);
    } catch (const MoreThanOneURLValue&) {
        return ClientHTTPResponse(400, U8("\r\nError: invalid request parameters\r\n"));
    }
}

bool ClientCertUpdatePlugIn::NamesCertifiedComputerOrBelow(const HTTPRequestParameters& request,
                                                           const UStringRef<UTF8>& computerId)
{
    const NullOr<uint64_t> sender = CertifiedComputerID(request.connection);
    if (sender.IsNull() || m_registrations == nullptr) return false;
    const std::string digits(computerId.begin(), computerId.end());
    uint64_t id = 0;
    if (digits.empty() || digits.size() > 20 ||
        TryReadAsciiDecimalNumeral(ConstData(digits.data(), digits.data() + digits.size()), id) !=
            ReadNumeralResult::success)
        return false;
    return IsSenderOrBelowIt(*m_registrations, sender.Value(), id);
}

void ClientCertUpdatePlugIn::Run(std::unique_ptr<HTTPPlugInInterface> channel)
{
    StartReceiveAndEnd(channel->Response(), Answer(*channel->Parameters()));
}

RelayClientCertUpdatePlugIn::RelayClientCertUpdatePlugIn(bool authenticating, ClientRegistrationList* registrations,
                                                         RelayHTTPRequester& requester)
    : ClientCertUpdatePlugIn(authenticating, registrations), m_requester(requester)
{
}

RelayClientCertUpdatePlugIn::~RelayClientCertUpdatePlugIn() = default;

URL RelayClientCertUpdatePlugIn::ConstructUrlRequest(const UStringRef<UTF8>& computerId, bool refreshCapable) const
{
    URLBuilder builder(ParentURL());
    builder.Path("/update-client-certificate").RemoveQuery().RemoveFragment();
    URLQueryBuilder query(builder);
    query.Add(URLQueryBuilder::Encode(cCertificateUpdateComputerIdParameter), URLQueryBuilder::Encode(computerId));
    if (refreshCapable) query.Add(URLQueryBuilder::Encode(cCertificateRefreshCapabilityParameter), URLQueryBuilder::Encode(U8("1")));
    query.End();
    return builder.Finish();
}

HTTPResponse RelayClientCertUpdatePlugIn::HandleRequest(const UStringRef<UTF8>& computerId, bool refreshCapable)
{
    return ForwardToParent([&] { return ConstructUrlRequest(computerId, refreshCapable); },
                           [this](const URL& url, HTTPResponseReceiver& receiver) {
                               m_requester.Get(url, receiver, HTTPHeaders(), NullOrConstRef<Interruptor>(), true,
                                               HTTPRequestOptions());
                           },
                           U8("Unable to forward update-client-certificate:: "), U8("No parent relay is configured"));
}
