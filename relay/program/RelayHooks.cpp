/*
 * Connects extension points of the lower layers to the relay's implementations through one table,
 * whose rows pair a stage with an optional install function and an optional probe. One entry
 * function installs the rows of a stage; the other walks the same rows and names the first whose
 * probe fails, so a stage has to be installed before it is asked about. Probes work in several
 * ways, among them provoking a hook-missing exception, comparing function addresses, and swapping
 * a hook for null and back. A swapping probe leaves its hook null for a moment, so it belongs in
 * start-up, before other threads use the hook.
 */
#include "relay/program/RelayHooks.h"

#include <cstdint>

#include "core/ManyVersion.h"
#include "crypto/InstallCryptoServices.h"
#include "crypto/OpenSSLInitialization.h"
#include "crypto/SharedSslContext.h"
#include "crypto/SignatureTrustHooks.h"
#include "crypto/X509ChainHooks.h"
#include "formats/HashAlgorithmNameLookup.h"
#include "gather/SiteTags.h"
#include "http/client/RelayUpstreamHooks.h"
#include "http/config/ReadContentType.h"
#include "http/config/RelayHTTPServerLogger.h"
#include "http/server/static/ContentTypeMap.h"
#include "http/server/tls/ServerSSLContext.h"
#include "http/server/tls/ServerSslContextBuilders.h"
#include "logging/LogManager.h"
#include "notify/NotifyHooks.h"
#include "logging/LogStreamHandler.h"
#include "platform/FileCompression.h"
#include "platform/FileItem.h"
#include "platform/SocketHelpers.h"
#include "relay/program/RelayHTTPServerRun.h"
#include "results/ReportEncryptionCredentials.h"
#include "settings/ClientStringSettingReader.h"
#include "settings/ProtectedSecrets.h"
#include "site/DeploymentMasthead.h"
#include "site/MastheadEncodingNames.h"
#include "site/MastheadFipsRequirement.h"
#include "site/SiteCompressedFileFormat.h"
#include "text/DeploymentEncodings.h"
#include "trust/ClientCertificateVersion.h"
#include "trust/IndirectRevocation.h"
#include "trust/MultipleSignatures.h"
#include "trust/NameEquivalence.h"
#include "trust/RevocationStore.h"
#include "trust/RoleRevocationHooks.h"
#include "trust/STDFileCoders.h"
#include "trust/SettingsSecretHooks.h"

namespace {

// Never exists, so that a probe reads no file.
const FileLocation& ProbeLocation()
{
    // Built on first use and kept until the process ends, so the address the encoding probes pass
    // on stays valid.
    static const FileLocation location(U8("/nonexistent/kiv-relay-hook-probe"));
    return location;
}

bool TextEncodingReadersInstalled()
{
    // The call is made only for what it throws, and its result is dropped. An exception other than
    // the two named ones does not show a missing reader, so the empty catch-all falls through to
    // true.
    try {
        GetDeploymentEncodingName(&ProbeLocation());
    } catch (const DeploymentMastheadYWFCharsetReaderMissing&) {
        return false;
    } catch (const ClientStringSettingReaderMissing&) {
        return false;
    } catch (...) {
    }
    return true;
}

// Narrower than the probe above: only the missing masthead reader gives false here, while a
// missing client setting reader ends in the catch-all and counts as success.
bool TextEncodingMastheadReaderInstalled()
{
    try {
        GetDeploymentEncodingName(&ProbeLocation());
    } catch (const DeploymentMastheadYWFCharsetReaderMissing&) {
        return false;
    } catch (...) {
    }
    return true;
}

bool MastheadFipsReaderInstalled()
{
    try {
        // Given the probe location, the question can be put before the real masthead is known; a
        // failure to read that location still gives true.
        MastheadRequiresFIPSCryptography(ProbeLocation());
    } catch (const MastheadFipsReaderMissing&) {
        return false;
    } catch (...) {
    }
    return true;
}

bool ClientFipsSettingReaderInstalled()
{
    try {
        // The argument stands where start-up passes the masthead's FIPS requirement. The answer is
        // ignored, since only the missing-reader exception matters.
        ClientFipsModeConfiguration(false);
    } catch (const ClientFipsModeSettingReaderMissing&) {
        return false;
    } catch (...) {
    }
    return true;
}

bool RelayServerLoggerInstalled()
{
    // A dynamic_cast of a null pointer yields null, so an unset logger and a logger of another
    // type both read as not installed.
    return dynamic_cast<RelayHTTPServerLogger*>(HTTPServerLogger::s_logger) != nullptr;
}

bool ContentTypesInstalled()
{
    // Checks the type of a freshly made map instead of a stored hook, so it tests what the maker
    // really produces for an empty location.
    return dynamic_cast<ReadContentType*>(MakeContentTypeMap(FileLocation()).get()) != nullptr;
}

// Has the plain function signature the socket layer's hook takes; a message is dropped when the
// critical log is not enabled.
void SocketMessageToLog(const char* message)
{
    if (IsLogging(U8("critical"))) LogStreamHandler(U8("critical"), U8("")) << message;
}

void InstallSocketMessageHook() { SocketHelpers::SetMessageHook(&SocketMessageToLog); }

bool ServerSslBuildersInstalled()
{
    try {
        MakeSharedSslContext(ProbeLocation(), ProbeLocation(), false, false);
    } catch (const SslContextBuildersNotInstalled&) {
        return false;
    } catch (...) {
    }
    return true;
}

// Three separate services have to be in place: digest names, version checksums and the file
// checksum maker. The first one missing gives false for the whole row.
bool CryptoServicesInstalled()
{
    // Zero is OpenSSL's undefined NID, so it means the name could not be resolved.
    if (LookupHashAlgorithmNIDOfName(U8("sha256")) == 0) return false;
    // A version of one part, passed as a begin and end pointer, is enough to make the checksum
    // run.
    const uint32_t parts[] = {1};
    // There is no catch-all here, unlike in the probes above: another exception leaves the probe
    // and reaches the caller of FirstMissingRelayHook.
    try {
        CRC(ConstManyVersionRef(parts, parts + 1));
    } catch (const ManyVersionChecksumUnavailable&) {
        return false;
    }
    // The setter returns the previous maker, which is the way to read it here. The second call
    // must follow at once, or the probe itself would uninstall the maker.
    const FileChecksumReceiverMaker maker = SetFileChecksumReceiverMaker(nullptr);
    SetFileChecksumReceiverMaker(maker);
    return maker != nullptr;
}

bool MultiSignatureVerificationInstalled()
{
    // Anything other than the default function counts as installed; the probe does not check which
    // replacement it is.
    return CurrentSignatureTrustHooks().verifyMultiSignatures != &NoMultiSignatures;
}

void InstallEquivalentSubjectInitializer() { SetEquivalentSubjectInitializer(&InitializeEquivalentSubjectHolder); }

bool NameEquivalenceInstalled()
{
    const X509ChainHooks& hooks = CurrentX509ChainHooks();
    // Both functions have to be replaced; with just one of them changed, the row is reported as
    // missing.
    return hooks.checkIssued != &PlainX509CheckIssued && hooks.objectCompare != &PlainX509ObjectCompare;
}

bool RevocationChecksInstalled()
{
    const SignatureTrustHooks& hooks = CurrentSignatureTrustHooks();
    return hooks.storeRevocations != &StoreNoRevocations && hooks.checkRevocation != &NothingRevoked;
}

// Role authorization asks the process-wide revocation store.
bool StoreRevokesBy(X509* certificate, X509* issuer)
{
    return X509RevocationStore::The().IsRevoked(certificate, issuer);
}

// Adapts the authorizer callable that role authorization hands over to the policy interface the
// revocation store asks.
class AuthorizerPolicy : public IndirectRevocationPolicy {
public:
    explicit AuthorizerPolicy(const IndirectRevocationAuthorizer& authorizer) : m_authorizer(authorizer) {}
    bool IndirectRevocationIsAuthorized(X509* certificate, X509_CRL* carrier) const override
    {
        return m_authorizer(certificate, carrier);
    }

private:
    // Held by reference, not copied, so a policy must not outlive the authorizer it was built
    // from.
    const IndirectRevocationAuthorizer& m_authorizer;
};

bool StoreRevokesIndirectly(X509* certificate, const IndirectRevocationAuthorizer& authorizer)
{
    // The policy is a temporary that lasts until the end of this expression, while the authorizer
    // belongs to the caller, so the reference inside it is valid throughout the store's call.
    return X509RevocationStore::The().IsIndirectlyRevoked(certificate, AuthorizerPolicy(authorizer));
}

void InstallRoleRevocationHooks()
{
    SetRoleRevocationHooks(RoleRevocationHooks{&StoreRevokesBy, &StoreRevokesIndirectly});
}

bool RoleRevocationHooksInstalled()
{
    const RoleRevocationHooks& hooks = CurrentRoleRevocationHooks();
    return hooks.isRevokedBy != &NotRevokedBy && hooks.isIndirectlyRevoked != &NotIndirectlyRevoked;
}

bool ProtectedSecretsInstalled()
{
    ProtectedSecretsHooks* const hooks = SetProtectedSecretsHooks(nullptr);
    SetProtectedSecretsHooks(hooks);
    return hooks != nullptr;
}

void InstallGeneratedServerCredentialsMaker() { SetGeneratedServerCredentialsMaker(&GenericEncryptionCredentials); }

void InstallEncryptionCertificateReader() { SetEncryptionCertificateReader(&DeploymentEncryptionCertificateFromPart); }

// Asks the masthead at each call, not at installation, so the hook can go in before start-up
// updates the masthead.
URL MastheadGatherURL() { return TheDeploymentMasthead().GatherURL(); }

void InstallMastheadGatherURL() { SetDeploymentGatherURLHook(&MastheadGatherURL); }

bool MastheadGatherURLInstalled()
{
    const DeploymentGatherURLHook hook = SetDeploymentGatherURLHook(nullptr);
    SetDeploymentGatherURLHook(hook);
    // Stricter than a null check: a different function in this hook also counts as missing.
    return hook == &MastheadGatherURL;
}

void InstallMailboxSiteGatherURL() { SetMailboxSiteGatherURLHook(&BuildMailboxSiteGatherURL); }

bool MailboxSiteGatherURLInstalled()
{
    const MailboxSiteGatherURLHook hook = SetMailboxSiteGatherURLHook(nullptr);
    SetMailboxSiteGatherURLHook(hook);
    return hook == &BuildMailboxSiteGatherURL;
}

// A getter exists for this hook, so no swap is needed to look at it.
bool CompressedFileFormatInstalled() { return GetCompressedFileFormat() != nullptr; }

bool CompressedFileWriterMakerInstalled()
{
    const CompressedFileWriterMaker maker = SetCompressedFileWriterMaker(nullptr);
    SetCompressedFileWriterMaker(maker);
    return maker != nullptr;
}

// Evaluated whenever the hook is called, so the answer follows the masthead's state at that time.
bool MastheadRequiresTLS12() { return TheDeploymentMasthead().RequireTLS12(); }

void InstallMastheadTLS12Answer() { SetDeploymentRequiresTLS12Hook(&MastheadRequiresTLS12); }

bool MastheadTLS12AnswerInstalled()
{
    const DeploymentRequiresTLS12Hook hook = SetDeploymentRequiresTLS12Hook(nullptr);
    SetDeploymentRequiresTLS12Hook(hook);
    return hook == &MastheadRequiresTLS12;
}

bool ClientCertificateVersionReaderInstalled()
{
    return CurrentX509ChainHooks().clientCertificateVersion != &NoClientCertificateVersion;
}

// The table's rows fill these fields by position, so a new field or a changed order means changing
// every row.
struct RelayHook {
    RelayHookStage stage;
    // Returned by FirstMissingRelayHook and logged by start-up, so it has to identify the row to a
    // reader of the log.
    const char* name;
    // Null: the lower layer installs its own from the start; only the probe runs.
    void (*install)();
    // Null: the hook has no observable default (installing it cannot fail).
    bool (*installed)();
};

// In the order start-up needs them.
const RelayHook kHooks[] = {
    {RelayHookStage::BeforeCrypto, "client setting reader of the text encodings", &InstallClientStringSettingReader,
     &TextEncodingReadersInstalled},
    {RelayHookStage::BeforeCrypto, "masthead encoding reader of the text encodings",
     &InstallDeploymentMastheadYWFCharsetReader, &TextEncodingMastheadReaderInstalled},
    {RelayHookStage::BeforeCrypto, "masthead FIPS reader of the crypto start-up", &InstallMastheadFipsRequirementReader,
     &MastheadFipsReaderInstalled},
    {RelayHookStage::BeforeCrypto, "client FIPS setting reader of the crypto start-up", nullptr,
     &ClientFipsSettingReaderInstalled},
    {RelayHookStage::BeforeCrypto, "equivalent-subject table of the crypto start-up",
     &InstallEquivalentSubjectInitializer, nullptr},
    {RelayHookStage::BeforeCrypto, "HTTP server logger", &InstallRelayHTTPServerLogger, &RelayServerLoggerInstalled},
    {RelayHookStage::BeforeCrypto, "HTTP server content types", &InstallReadContentType, &ContentTypesInstalled},
    {RelayHookStage::BeforeCrypto, "socket layer messages", &InstallSocketMessageHook, nullptr},
    {RelayHookStage::AfterCrypto, "crypto services (checksums, random sources, digest names)", &InstallCryptoServices,
     &CryptoServicesInstalled},
    {RelayHookStage::AfterCrypto, "server TLS context builders", &InstallServerSslContextBuilders,
     &ServerSslBuildersInstalled},
    {RelayHookStage::AfterCrypto, "multiple-signatures verification", &InstallMultiSignatureVerification,
     &MultiSignatureVerificationInstalled},
    {RelayHookStage::AfterCrypto, "client-certificate version reader of chain verification",
     &InstallClientCertificateVersionReader, &ClientCertificateVersionReaderInstalled},
    {RelayHookStage::AfterCrypto, "equivalent-subject names of chain verification", &InstallNameEquivalenceHooks,
     &NameEquivalenceInstalled},
    {RelayHookStage::AfterCrypto, "revocation store of signature trust", &InstallRevocationHooks,
     &RevocationChecksInstalled},
    {RelayHookStage::AfterCrypto, "revocation store of role authorization", &InstallRoleRevocationHooks,
     &RoleRevocationHooksInstalled},
    {RelayHookStage::AfterCrypto, "compressed-file writer of the protected-secrets transform",
     &InstallCompressedFileWriterMaker, &CompressedFileWriterMakerInstalled},
    {RelayHookStage::AfterCrypto, "protected secrets of the settings store", &InstallProtectedSecretsHooks,
     &ProtectedSecretsInstalled},
    {RelayHookStage::AfterCrypto, "compressed-file format of the platform layer", &InstallCompressedFileFormat,
     &CompressedFileFormatInstalled},
    {RelayHookStage::AfterCrypto, "deployment masthead's TLS 1.2 answer to the parent requester",
     &InstallMastheadTLS12Answer, &MastheadTLS12AnswerInstalled},
    {RelayHookStage::AfterCrypto, "deployment masthead's gather URL for the notification senders",
     &InstallMastheadGatherURL, &MastheadGatherURLInstalled},
    {RelayHookStage::AfterCrypto, "mailbox site's gather URL for the notification senders",
     &InstallMailboxSiteGatherURL, &MailboxSiteGatherURLInstalled},
    // Neither has an observable default: installing them cannot fail.
    {RelayHookStage::AfterCrypto, "generated credentials of the server's mixed mode",
     &InstallGeneratedServerCredentialsMaker, nullptr},
    {RelayHookStage::AfterCrypto, "deployment masthead's encryption-certificate reader",
     &InstallEncryptionCertificateReader, nullptr},
    // None by default, which is also what an unset hook means.
    {RelayHookStage::AfterCrypto, "trusted forwarding proxies of the HTTP server", &LoadTrustedForwardingProxies,
     nullptr},
};

}  // namespace

// Rows of the other stage and rows without an install function are passed over. For BeforeCrypto,
// seven of the eight rows install something; the client FIPS setting reader has just its probe.
void InstallRelayHooks(RelayHookStage stage)
{
    for (const RelayHook& hook : kHooks) {
        if (hook.stage == stage && hook.install) hook.install();
    }
}

// Rows without a probe are skipped, so an empty result covers just the probed ones: six of the
// eight in BeforeCrypto.
std::string FirstMissingRelayHook(RelayHookStage stage)
{
    for (const RelayHook& hook : kHooks) {
        // Stops at the first failure. If the crypto services answer true and the TLS builders
        // false, the result is "server TLS context builders" and no later probe of that stage
        // runs.
        if (hook.stage == stage && hook.installed && !hook.installed()) return hook.name;
    }
    return std::string();
}
