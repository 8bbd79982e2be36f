/*
 * Adds the relay's own rules to the general HTTP server: who may ask, which requests are answered
 * outside the plug-ins, and what happens when the action site epoch changes. OnNewRequest notes an
 * epoch change and corrects the client address of forwarded requests; OnPumpingSockets later does
 * the deletion. AllowRequest and ProcessExternalRequest share AllowAuthenticatingRequest, which
 * relies on a certificate mark kept on the connection. ProcessExternalRequest can also replace the
 * TLS context after the client's certificate was renewed.
 */
#include "relay/program/RelayHTTPServer.h"

#include "core/AsciiNumerals.h"
#include "core/IPAddressText.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/Keys.h"
#include "crypto/SharedSslContext.h"
#include "crypto/X509ChainHooks.h"
#include "crypto/X509Files.h"
#include "http/server/plugin/HTTPPlugIn.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPText.h"
#include "http/server/tls/ServerSSLContext.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "notify/PersistentConnectionRequest.h"
#include "platform/FileItem.h"
#include "platform/TemporaryFiles.h"
#include "registration/ClientRegisterVocabulary.h"
#include "registration/SenderIdentity.h"
#include "relay/program/KIVRelayEpoch.h"
#include "settings/InstallDirectories.h"
#include "site/DeploymentMastheadLocation.h"
#include "site/MastheadItem.h"
#include "site/MastheadSignaturePolicy.h"
#include "site/SiteCertificateAttributes.h"
#include "trust/ComputersRevoked.h"
#include "trust/RevocationStore.h"

namespace {

const UStringRef<UTF8> cCertificateRefreshedHeader = U8("x-kiv-client-certificate-refreshed-notification");

void LogCritical(const std::string& line)
{
    if (IsLogging(U8("critical"))) LogStreamHandler(U8("critical"), U8("")) << line;
}

// A file whose information cannot be read for another reason also counts as absent.
bool Exists(const FileLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    return info.Set(location) == 0;
}

std::string PathText(const FileLocation& location) { return HTTPText::Std(location.PathRef()); }

}  // namespace

RelayHTTPServer::RelayHTTPServer(const HTTPServerConfiguration& configuration, const HTTPPlugInDispatch& registry,
                                 UnixPlatform::Event& stopEvent, ServerSocketVector& sockets,
                                 ClientRegistrationList& registrations, MailboxState& mailbox,
                                 ServiceDownloadManager& downloads,
                                 PersistentConnectionRegistry& persistentConnections, bool authenticating)
    : HTTPServer(configuration, registry, stopEvent, &sockets),
      m_stopEvent(stopEvent),
      m_registrations(registrations),
      m_mailbox(mailbox),
      m_downloads(downloads),
      m_persistentConnections(persistentConnections),
      m_trust([] {
          // A masthead that is missing or does not verify throws.
          MastheadItem masthead;
          masthead.Load(GetDeploymentMastheadLocation(), MastheadTypeSet().Add(actionSiteMasthead));
          return std::make_shared<const ClientCertificateTrust>(masthead);
      }()),
      m_authenticating(authenticating)
{
    // The same trust object is later the key for the handshake verdicts in IsValidCertificate and
    // for the removal in the destructor.
    InstallHandshakeCertificateCheck(m_trust);
}

RelayHTTPServer::~RelayHTTPServer() { RemoveHandshakeCertificateCheck(m_trust.get()); }

void RelayHTTPServer::OnNewRequest(const HTTPRequestPtr& request)
{
    // Once a change is noted no further check runs until OnPumpingSockets has taken it, so a later
    // "no change" within the interval cannot overwrite it.
    if (!m_epochChanged) {
        try {
            m_epochChanged = m_epochCheck.IsChanged(TimeMark::Now());
        } catch (...) {
            // The request goes on after a failed check; the flag stays false and the next check
            // that is due tries again.
            LogCritical("Unable to check the action site epoch: " + HTTPText::Std(MakeDiagnosticMessage().Ref()));
        }
    }
    UpdateSourceAddressForDMZRequest(request);
}

void RelayHTTPServer::OnPumpingSockets()
{
    if (!m_epochChanged) return;
    // Cleared before the work, so a failure is not repeated at each pump. While the stored copy
    // still differs, the next check that is due sets the flag again.
    m_epochChanged = false;
    CloseWritingConnections();
    try {
        // Blocks this thread until the download manager has deleted the actions or a stop is
        // requested.
        KIVRelayEpoch::DeleteAllActionsAndMailboxes(m_downloads, m_stopEvent, m_mailbox);
    } catch (...) {
        LogCritical("Unable to delete the actions and mailboxes of the old action site epoch: " +
                    HTTPText::Std(MakeDiagnosticMessage().Ref()));
    }
}

RequestAllowedErrorCode RelayHTTPServer::AllowRequest(const HTTPRequestPtr& request, HTTPPlugIn* plugIn)
{
    if (m_authenticating) return AllowAuthenticatingRequest(request, plugIn);
    // A plug-in that accepts only HTTPS gets the full check even when the relay as a whole does
    // not authenticate.
    if (plugIn && plugIn->AcceptOnlyHttpsConnections()) return AllowAuthenticatingRequest(request, plugIn);
    return Allowed;
}

// The tests go from general to specific: TLS, loopback, a valid certificate, a server signing
// certificate, then a registered descendant. A null plugIn cannot waive any of them, so it gets
// the strictest treatment.
RequestAllowedErrorCode RelayHTTPServer::AllowAuthenticatingRequest(const HTTPRequestPtr& request, HTTPPlugIn* plugIn)
{
    ConnectedSocket& connection = request->connection;
    if (!connection.UsingSSL()) return TLSRequired;
    // The result is kept on the connection, so further requests over it do not repeat the
    // validation.
    if (connection.CertificateMark() == cCertificateUnchecked)
        connection.SetCertificateMark(IsValidCertificate(connection) ? cCertificateValid : cCertificateInvalid);
    // Comes after the marking, so the connection of a loopback client carries its verdict too,
    // though access does not depend on it.
    if (request->clientAddress.isLoopbackAddress()) return Allowed;
    if (plugIn && !plugIn->RequireValidClientCertificate()) return Allowed;
    if (connection.CertificateMark() != cCertificateValid) return Refused;
    X509* certificate = connection.GetClientCertificate();
    // Has to come before the ID is read, because such a certificate names no computer and the read
    // would throw.
    if (IsServerSigningCertificate(certificate)) return Allowed;
    if (plugIn && !plugIn->RequireDescendant()) return Allowed;
    // A missing or malformed ID throws: the server drops the connection.
    const ConstData computerID = FirstNameWithHead(certificate, ConstData("ComputerID:"));
    // A certificate with the name ComputerID:1234 passes only if 1234 is registered as a
    // descendant of this relay.
    return m_registrations.IsDescendant(ReadAsciiDecimalNumeral64(computerID)) ? Allowed : Refused;
}

bool RelayHTTPServer::IsValidCertificate(const ConnectedSocket& connection) const
{
    X509* certificate = connection.GetClientCertificate();
    if (certificate == nullptr) return false;
    const X509RevocationStore& revocations = X509RevocationStore::The();
    // Revocation is looked at before the handshake verdict, because a verdict of Valid would
    // otherwise return true for a computer revoked since the handshake. The two size tests skip
    // the costlier lookup when nothing is revoked.
    if (revocations.WrittenSizeBound() != 0 && !revocations.IsEmpty() &&
        IsComputerIndirectlyRevoked(certificate, m_trust->Store()))
        return false;
    // The verdict is asked for by trust object; with None the certificate and its chain are
    // validated here instead.
    switch (connection.HandshakeVerdict(m_trust.get())) {
    case HandshakeCertificateVerdict::Valid:
        return true;
    case HandshakeCertificateVerdict::Invalid:
        return false;
    case HandshakeCertificateVerdict::None:
        break;
    }
    return m_trust->IsValid(certificate, connection.GetClientCertificateChain());
}

uint64_t RelayHTTPServer::CertifiedComputerID(const ConnectedSocket& connection)
{
    // A server signing certificate names no computer: it certifies no ID.
    const NullOr<uint64_t> id = ::CertifiedComputerID(connection);
    // 0 stands for "no certified ID", so callers must not take it for a computer.
    return id.IsNull() ? 0 : id.Value();
}

// Returns true when the request has been answered here and false when it is left to the normal
// handling. The persistent connection test comes first, because the next test refuses a request
// that carries the DMZ persistent header but was not recognised as such a connection.
bool RelayHTTPServer::ProcessExternalRequest(const HTTPRequestPtr& request, const std::atomic<bool>&,
                                             const HTTPServerConfiguration& configuration)
{
    if (m_persistentConnections.IsPersistentConnection(request)) {
        // Passing no plug-in asks for the full check, down to the descendant test; a persistent
        // connection gets no exemption.
        if (AllowAuthenticatingRequest(request, nullptr) == Allowed)
            AnswerPersistentConnectionRequest(m_persistentConnections, request, Answers());
        else
            Pool().SendResponse(request, ErrorHTTPResponse(403));
        return true;
    }
    if (request->headers.Has(ClientRegisterVocabulary::cDMZPersistentHeader)) {
        Pool().SendResponse(request, ErrorHTTPResponse(403));
        return true;
    }
    if (!request->headers.Has(cCertificateRefreshedHeader)) return false;
    // Any result other than Allowed, a missing TLS connection included, is answered with 403 here.
    if (AllowAuthenticatingRequest(request, nullptr) != Allowed) {
        Pool().SendResponse(request, ErrorHTTPResponse(403));
        return true;
    }
    try {
        std::shared_ptr<SSL_CTX> context = HttpServerSslContext(configuration);
        // A null context means that HttpServerSslContext has logged its reason; the server then
        // keeps the context it has.
        if (context) SetSSLContext(std::move(context));
        Pool().SendResponse(request, HTTPResponse(200, U8("")));
    } catch (...) {
        LogCritical(HTTPText::Std(MakeDiagnosticMessage().Ref()));
        Pool().SendResponse(request, ErrorHTTPResponse(500));
    }
    return true;
}

// Builds a TLS context from the client's certificate, key and CA certificate on disk. Returns null
// after logging when a file is missing or unreadable; failures after that point are thrown and
// become the caller's 500.
std::shared_ptr<SSL_CTX> RelayHTTPServer::HttpServerSslContext(const HTTPServerConfiguration& configuration)
{
    FileLocation certificateFile = ClientCertificateLocation();
    FileLocation caFile = ClientCACertificateLocation();
    // If either file is missing, both paths switch to the legacy locations, so a certificate is
    // not paired with a CA certificate from the other place.
    if (!Exists(certificateFile) || !Exists(caFile)) {
        certificateFile = ClientCertificateLegacyLocation();
        caFile = ClientCACertificateLegacyLocation();
        if (IsLogging(U8("debug")))
            LogStreamHandler(U8("debug"), U8(""))
                << "Using legacy client and client CA certificates for authenticating relay HTTPS server.";
    }
    const FileLocation keyFile = ClientKeyLocation();
    // The entries refer to the variables above, so the list has to be built after the legacy
    // switch. Only the first missing file is logged.
    const struct {
        const FileLocation& file;
        const char* missing;
    } required[] = {{certificateFile, "No client certificate exists at "},
                    {keyFile, "No client private key exists at "},
                    {caFile, "No client CA certificate exists at "}};
    for (const auto& entry : required) {
        if (!Exists(entry.file)) {
            LogCritical(entry.missing + PathText(entry.file));
            return nullptr;
        }
    }
    AutoX509 certificate;
    AutoEVP_PKEY key;
    AutoX509 caCertificate;
    // Names the read in progress: it is changed before each step, so the one catch block can log
    // which file failed.
    const char* reading = "Error reading client certificate file: ";
    try {
        certificate = ReadX509File(certificateFile);
        reading = "Error reading client private key file: ";
        key = ReadSecurePrivateKey(keyFile, false);
        reading = "Error reading client CA certificate file: ";
        caCertificate = ReadX509File(caFile);
    } catch (...) {
        LogCritical(reading + HTTPText::Std(MakeDiagnosticMessage().Ref()));
        return nullptr;
    }
    // Holds the PEM chain that the context is made from, so it has to stay in scope until
    // MakeSharedSslContext has returned.
    TemporaryFile chainFile;
    AutoX509Stack chain = CreateX509Stack();
    // The relay's own certificate goes first and its issuer second, the order TLS uses for a
    // server's chain.
    PushX509(chain, certificate.Get());
    PushX509(chain, caCertificate.Get());
    PEMWriteX509StackFile(chain, chainFile);
    const std::string& list = configuration.CipherList;
    // A view into the configuration's string, not a copy; the configuration outlives this call.
    const UStringRef<Local8Bit> ciphers(list.data(), list.data() + list.size());
    std::shared_ptr<SSL_CTX> context = MakeSharedSslContext(
        chainFile, key.Get(), AutoNullTerminated<Local8Bit>::CreateBody(Local8Bit(), ciphers, false),
        configuration.RequireTLS12, configuration.RequestClientCertificate);
    ApplyTrafficSecretCapture(context.get(), configuration);
    return context;
}

void RelayHTTPServer::UpdateSourceAddressForDMZRequest(const HTTPRequestPtr& request)
{
    const UStringRef<UTF8> value = request->headers.ValueOrEmpty(ClientRegisterVocabulary::cDMZAddressHeader);
    // From other senders the header is ignored, because the loopback test in
    // AllowAuthenticatingRequest goes by clientAddress.
    if (value.SizeInUnits() == 0 || !IsTrustedForwardingProxy(request->clientAddress)) return;
    const IPAddressUnified address = TryUTextToIPAddress(value);
    // Text that does not parse as an address leaves the proxy's own address in place.
    if (address.isSet()) request->clientAddress = address;
}
