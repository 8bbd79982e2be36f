/*
 * Keeps one masthead in memory in step with its file and pushes its settings into process-wide
 * objects. Update goes through two cheap checks, the watch mark and then the modification time,
 * before it loads the file, replaces the held item and applies hash algorithms and ciphers. The
 * parameters are a second cache on top, recomputed by RefreshParameters when the masthead time
 * differs from the one they were computed for. The plain readers do not call Update, so they
 * answer from whatever was loaded last.
 */
#include "site/DeploymentMasthead.h"

#include <atomic>
#include <string>

#include "crypto/AllowableHashAlgorithms.h"
#include "crypto/OpenSSLInitialization.h"
#include "crypto/X509Files.h"
#include "http/config/TLSCipherList.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "core/WinVersion.h"
#include "platform/FileItem.h"
#include "settings/SettingsSnapshot.h"
#include "site/MastheadCollection.h"

namespace {

// Null means that no reader was installed, and EncryptionCertificate then falls back to
// FirstPEMCertificate. Atomic, so it can be installed while other threads read it.
std::atomic<EncryptionCertificateReader> installedReader{nullptr};

AutoX509 FirstPEMCertificate(const UStringRef<UTF8>& text) { return ReadX509UString(text); }

void Critical(const UStringRef<UTF8>& text)
{
    if (IsLogging(U8("critical")))
        LogStreamHandler(U8("critical"), U8("")) << text;
}

MastheadTypeSet ActionSiteOnly() { return MastheadTypeSet().Add(actionSiteMasthead); }

AutoUString<UTF8> Joined(const HashAlgorithms& list)
{
    AutoUString<UTF8> text;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i)
            text += U8(", ");
        text += list[i].Ref();
    }
    return text;
}

// Order counts: the same algorithms in another sequence are a different list and get installed
// again.
bool SameList(const HashAlgorithms& a, const HashAlgorithms& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i].Ref() == b[i].Ref()))
            return false;
    return true;
}

}  // namespace

void SetEncryptionCertificateReader(EncryptionCertificateReader reader) { installedReader.store(reader); }

DeploymentMasthead& TheDeploymentMasthead()
{
    static DeploymentMasthead masthead;
    return masthead;
}

// Works from the file alone and does not touch the held masthead, so it can run before any Update.
bool DeploymentMastheadRequiresFIPSCryptography()
{
    const FileLocation location = GetDeploymentMastheadLocation();
    UnixPlatform::UnixFileInfo info;
    if (info.Set(location) != 0)
        return false;
    return MastheadRequiresFIPSCryptography(location);
}

void DeploymentMasthead::Update()
{
    const DeploymentMastheadPlace& place = CurrentDeploymentMastheadPlace();
    // Marked before the file is looked at: a change made after it gives the path a new mark. Taken with the
    // settings files' marks in a request, so that the request's looks cost one poll.
    const uint64_t mark = MarkBesideSettings(place.path);
    // A mark of 0 never matches, so an unwatched file goes on to the modification time check at
    // each call.
    if (mark != 0 && mark == m_watchMark.load())
        return;
    // A copy: what follows may ask for the place again.
    const FileLocation location = place.location;
    m_statusCalls.fetch_add(1, std::memory_order_relaxed);
    const FileItem file(location);
    const int64_t modified = file.ModificationTime().Microseconds();
    if (modified == m_mastheadTime.load()) {
        // The file is as held, so remembering the new mark lets the next call return before it
        // makes a status call.
        m_watchMark.store(mark);
        return;
    }

    // Held to the end of Update, so that reloads do not interleave. SetAllowableHashAlgorithms and
    // SetTLSCipherList acquire the same mutex again on this thread, so the guard has to permit
    // re-entry.
    auto held = m_masthead.Acquire();
    MastheadItem item;
    item.Load(location, ActionSiteOnly());
    const bool wanted = FipsModeIsOn(ClientFipsModeConfiguration(item.headers.requireFIPSCryptography != 0));
    // The masthead asks for another FIPS mode than the process runs in. The first item is dropped,
    // along with the collection's masthead of the same gather URL, and the file is loaded afresh.
    // The mode itself is not switched here; the log line asks for a restart, once per holder.
    if (wanted != CurrentFIPSMode()) {
        MastheadCollection::The().DeleteMastheadWithGatherURL(URL(item.headers.GatherURL()));
        item.ClearSignatures();
        if (!m_fipsChangeLogged) {
            Critical(U8("FIPS mode changed, restart required."));
            m_fipsChangeLogged = true;
        }
        item = MastheadItem();
        item.Load(location, ActionSiteOnly());
    }
    *held = item;
    // Both setters read m_masthead and not the local item, so they have to follow the assignment
    // above.
    SetAllowableHashAlgorithms();
    SetTLSCipherList();
    MastheadCollection::The().Add(item);
    // Stored last: if a step above throws, the old time and mark remain and the next call examines
    // the file again. It also means that the published time is never ahead of the held masthead.
    m_mastheadTime.store(modified);
    m_watchMark.store(mark);
}

void DeploymentMasthead::RefreshParameters(MastheadParams& parameters)
{
    Update();
    // Read before the masthead is copied. If another thread reloads in between, the parameters
    // come from the newer masthead but carry the older time, which costs one more computation at
    // the next call and never leaves them stale.
    const int64_t current = m_mastheadTime.load();
    if (m_parametersTime != current) {
        const MastheadItem copy = GetMastheadItem();
        MastheadParams computed = GetMastheadParameters(copy);
        // Has to be worked out before computed is moved from. The members change only after the
        // computation succeeded, so an exception keeps the previous parameters and their time, and
        // the next call tries again.
        const bool levelSet =
            !(WinVersionFromString(computed.MinimumSupportedRelayLevel.Ref()) == MastheadParams::WinVersionZero);
        parameters = std::move(computed);
        m_minimumRelayLevelSet = levelSet;
        m_parametersTime = current;
        ++m_parameterComputations;
    }
}

MastheadParams DeploymentMasthead::GetParameters()
{
    auto parameters = m_parameters.Acquire();
    RefreshParameters(*parameters);
    return *parameters;
}

bool DeploymentMasthead::MinimumSupportedRelayLevelSet()
{
    auto parameters = m_parameters.Acquire();
    RefreshParameters(*parameters);
    return m_minimumRelayLevelSet;
}

// Does not call Update, so asking for the count cannot change it.
uint64_t DeploymentMasthead::ParameterComputations()
{
    auto parameters = m_parameters.Acquire();
    return m_parameterComputations;
}

uint64_t DeploymentMasthead::StatusCalls() const { return m_statusCalls.load(std::memory_order_relaxed); }

MastheadItem DeploymentMasthead::GetMastheadItem() const { return *m_masthead.Acquire(); }

URL DeploymentMasthead::GatherURL() const { return URL(m_masthead.Acquire()->headers.GatherURL()); }

uint32_t DeploymentMasthead::SerialNumber() const { return m_masthead.Acquire()->headers.serialNumber; }

CopiedUString<UTF8> DeploymentMasthead::Organization() const
{
    return CopiedUString<UTF8>(MastheadHeaderSet::Text(m_masthead.Acquire()->headers.organization));
}

bool DeploymentMasthead::RequireTLS12() const { return m_masthead.Acquire()->headers.requireTLS12 != 0; }

SignatureSet DeploymentMasthead::TrustedSigners() const { return m_masthead.Acquire()->signatures; }

AutoX509 DeploymentMasthead::EncryptionCertificate() const
{
    // The part is copied so that the mutex is free again before the reader runs; a slow reader
    // does not block the other users of the masthead.
    const CopiedUString<UTF8> part = m_masthead.Acquire()->encryptionCertificate;
    if (part.Ref().IsEmpty())
        return AutoX509();
    EncryptionCertificateReader reader = installedReader.load();
    return reader ? reader(part.Ref()) : FirstPEMCertificate(part.Ref());
}

void DeploymentMasthead::SetAllowableHashAlgorithms()
{
    HashAlgorithms download;
    HashAlgorithms signature;
    try {
        auto held = m_masthead.Acquire();
        download = held->headers.GetDownloadHashAlgorithmList();
        signature = held->headers.GetSignatureHashAlgorithmList();
    } catch (...) {
        AutoUString<UTF8> line;
        line += U8("Failed to acquire masthead: ");
        line += MakeDiagnosticMessage().Ref();
        Critical(line.Ref());
        Critical(U8("Initializing allowable hash algorithms to default."));
        AllowableHashAlgorithms::PushDefaultAllowed(download);
        AllowableHashAlgorithms::PushDefaultAllowed(signature);
    }
    AllowableHashAlgorithms& allowed = AllowableHashAlgorithms::The();
    // Update comes here after each reload, so an unchanged pair of lists is neither installed nor
    // logged again.
    if (SameList(download, allowed.GetDownloadAlgorithms()) && SameList(signature, allowed.GetSignatureAlgorithms()))
        return;
    allowed.SetAlgorithms(download, signature);
    LogAllowableHashAlgorithms();
}

void DeploymentMasthead::LogAllowableHashAlgorithms()
{
    AllowableHashAlgorithms& allowed = AllowableHashAlgorithms::The();
    AutoUString<UTF8> signature;
    signature += U8("Signature Algorithms: ");
    signature += Joined(allowed.GetSignatureAlgorithms()).Ref();
    Critical(signature.Ref());
    AutoUString<UTF8> download;
    download += U8("Download Algorithms: ");
    download += Joined(allowed.GetDownloadAlgorithms()).Ref();
    Critical(download.Ref());
}

void DeploymentMasthead::SetTLSCipherList()
{
    CopiedUString<UTF8> ciphers;
    try {
        ciphers = m_masthead.Acquire()->headers.tlsCiphers;
    } catch (...) {
        AutoUString<UTF8> line;
        line += U8("Failed to acquire masthead: ");
        line += MakeDiagnosticMessage().Ref();
        Critical(line.Ref());
        Critical(U8("Initializing TLS ciphers to default."));
        ciphers = CopiedUString<UTF8>();
    }
    const AutoUString<UTF8> inForce = TLSCipherList::gTLSCipherList.GetCipherList();
    // An empty list in the masthead stands for the default. If the default is already in force
    // there is nothing to do; if another list is in force, the empty text goes on to
    // SetCipherList.
    if (ciphers.Ref().IsEmpty() && inForce.Ref() == TLSCipherList::cDefaultCipherList)
        return;
    if (ciphers.Ref() == inForce.Ref())
        return;
    TLSCipherList::gTLSCipherList.SetCipherList(ciphers.Ref());
    LogTLSCipherList();
}

// Logs the list read back from gTLSCipherList, not the masthead's text, which may be empty.
void DeploymentMasthead::LogTLSCipherList()
{
    AutoUString<UTF8> line;
    line += U8("TLS Cipher List: ");
    line += TLSCipherList::gTLSCipherList.GetCipherList().Ref();
    Critical(line.Ref());
}
