#include "download/DownloadStateUpgrader.h"

#include <sys/stat.h>

#include "core/AsciiNumerals.h"
#include "crypto/HashAlgorithmNames.h"
#include "download/DownloadRequestFile.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/FileItem.h"
#include "platform/FileLoop.h"
#include "platform/FileOperations.h"
#include "platform/TextFiles.h"
#include "text/EncodingCast.h"
#include "text/MakeUString.h"
#include "text/ProcessEncodings.h"
#include "text/StringAlgorithms.h"

namespace {

bool Exists(const FileLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    return info.Set(location) == 0 && info.state != 3;
}

NullOr<uint64_t> RegularFileSize(const FileLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    if (info.Set(location) != 0 || (info.state != 0 && info.state != 1) || !S_ISREG(info.target.st_mode))
        return NullOr<uint64_t>();
    return static_cast<uint64_t>(info.target.st_size);
}

AutoUString<UTF8> Decimal(uint32_t value) { return MakeUString(EncodingCast<UTF8>(ConstData(MakeAsciiDecimalNumeral(value)))); }

// The whole text as a decimal number up to 4294967295.
bool ReadActionNumber(ConstData text, uint32_t& out)
{
    unsigned long value = 0;
    if (TryReadAsciiDecimalNumeral(text, value) != ReadNumeralResult::success || value > 4294967295UL) return false;
    out = static_cast<uint32_t>(value);
    return true;
}

void Critical(const UStringRef<UTF8>& text)
{
    if (IsLogging(U8("critical"))) LogStreamHandler(U8("critical"), U8("")) << text;
}

// The first entry of the folder matching "<prefix><index>_*": its digest text is the name after the last "_".
NullOr<OpenSSLHashValue> DigestEntry(const FileLocation& folder, const char* prefix, uint32_t index, int32_t nid,
                                     AutoUString<UTF8>& hex)
{
    const AutoUString<UTF8> pattern = EncodingCast<UTF8>(prefix) + Decimal(index) + U8("_*");
    FileLoop loop(folder, pattern.Ref(), true);
    if (!loop.Unfinished()) return NullOr<OpenSSLHashValue>();
    const FileName entry = loop->Name();
    const ConstData name = entry.Bytes();
    const unsigned char* last = name.end();
    while (last != name.begin() && last[-1] != '_') --last;
    const ConstData digits(last, name.end());
    hex = MakeUString(EncodingCast<UTF8>(digits));
    return MakeOpenSSLHashValueFromHex(digits, nid);
}

}  // namespace

DownloadStateUpgrader::DownloadStateUpgrader(const DownloadSettingsProvider& settings, const DownloadCache& cache,
                                             const FileLocation& inbox, const UnixPlatform::Event& stopEvent,
                                             const DownloadClock& clock)
    : m_settings(settings), m_cache(cache), m_state(settings, clock), m_inbox(inbox),
      m_cacheFolder(settings.DownloadCacheLocation()), m_stopEvent(stopEvent), m_workTime(cWorkMicroseconds)
{
}

void DownloadStateUpgrader::DoWork()
{
    if (!m_moreWork) return;
    m_slice.Reset();
    m_slice.Start();
    m_moreWork = false;
    m_moreWork = UpgradeDownloadFolders();
    if (m_moreWork && ShouldStop()) return;
    if (UpgradeActionsInInbox()) m_moreWork = true;
}

bool DownloadStateUpgrader::ShouldStop() const
{
    return m_slice.ElapsedTime().Microseconds() > m_workTime.Microseconds() || m_stopEvent.IsSet();
}

bool DownloadStateUpgrader::UpgradeDownloadFolders()
{
    bool converted = false;
    for (FileLoop loop(m_settings.DownloadContentLocation(), U8(""), true); loop.Unfinished(); ++loop) {
        if (!loop->IsDirectory()) continue;
        uint32_t action = 0;
        if (!ReadActionNumber(loop->Name().Bytes(), action)) continue;
        const FileLocation folder = loop->Location();
        try {
            UpgradeActionFolder(action, folder);
        } catch (...) {
            // The folder goes all the same: without a trace the action's old state would vanish unexplained.
            Critical(U8("Download state upgrade: could not convert ") + folder.PathRef() + U8(": ") +
                     MakeDiagnosticMessage());
        }
        try {
            DeleteRecursive(folder);
        } catch (...) {
            // Met again by the next call.
        }
        converted = true;
        if (ShouldStop()) break;
    }
    return converted;
}

void DownloadStateUpgrader::UpgradeActionFolder(ActionID action, const FileLocation& folder)
{
    const DownloadRequestInfo info = ReadDownloadRequestFile(folder.Child(U8("dl_") + Decimal(action)));
    const int state = LegacyFolderState(folder);
    const AutoUString<UTF8> failure = ReadLastFailureText(folder);
    for (const DownloadRequestTarget& target : info.targets) {
        try {
            const auto found = FindIndexedHashAndSize(folder, target.GetIndex().Value());
            if (state == 0) {
                m_state.MarkCompleted(target);
                if (!found.first.IsNull()) m_state.SetHash(action, target.GetIndex().Value(), found.first.Value());
                if (!found.second.IsNull()) m_state.SetSize(action, target.GetIndex().Value(), found.second.Value());
            } else {
                m_state.MarkFailed(target, DownloadError(DownloadError::Generic, failure.Ref()));
                if (state == 3) m_state.SetMaxRetryCount(target);
            }
        } catch (...) {
            m_state.MarkFailed(target, DownloadError(DownloadError::Generic, MakeDiagnosticMessage().Ref()));
        }
    }
    m_state.MarkCompleted(DownloadRequestTarget::URLRequest(action));
}

int DownloadStateUpgrader::LegacyFolderState(const FileLocation& folder)
{
    if (Exists(folder.Child(U8("0")))) return 0;
    if (Exists(folder.Child(U8("pending")))) return 2;
    return 3;
}

AutoUString<UTF8> DownloadStateUpgrader::ReadLastFailureText(const FileLocation& folder)
{
    const FileLocation file = folder.Child(U8("lastFailure"));
    if (!Exists(file)) return AutoUString<UTF8>();
    return ReadFileIntoUString(file, GetUTF8Encoding());
}

std::pair<NullOr<OpenSSLHashValue>, NullOr<uint64_t>>
DownloadStateUpgrader::FindIndexedHashAndSize(const FileLocation& folder, uint32_t index) const
{
    AutoUString<UTF8> hex;
    NullOr<OpenSSLHashValue> digest = DigestEntry(folder, "sha256_", index, kNID_sha256, hex);
    if (digest.IsNull()) digest = DigestEntry(folder, "sha1_", index, kNID_sha1, hex);
    if (digest.IsNull()) return {digest, NullOr<uint64_t>()};
    return {digest, RegularFileSize(m_cacheFolder.Child(hex.Ref()))};
}

bool DownloadStateUpgrader::UpgradeActionsInInbox()
{
    bool converted = false;
    for (FileLoop loop(m_inbox, U8("dl_*"), true); loop.Unfinished(); ++loop) {
        if (!loop->IsFile()) continue;
        const FileName entry = loop->Name();
        const ConstData name = entry.Bytes();
        uint32_t action = 0;
        if (!ReadActionNumber(ConstData(name.begin() + 3, name.end()), action)) continue;
        const FileLocation file = loop->Location();
        const DownloadRequestTarget request = DownloadRequestTarget::URLRequest(action);
        const NullOr<DownloadStatus> status = m_state.GetStatus(request);
        if (status.IsNull() || status.Value().state != DownloadStatus::COMPLETED) {
            const DownloadRequestInfo info = ReadDownloadRequestFile(file);
            m_state.SetIndexedDownloads(action, info.targets);
            m_state.MarkCompleted(request);
        }
        try {
            ForceNonexistence(file);
        } catch (...) {
            // Met again by the next call.
        }
        converted = true;
        if (ShouldStop()) break;
    }
    return converted;
}
