/*
 * Scans the relay's site folders, mailbox and gather-state records from one scheduled task and
 * passes what is damaged to the object that can act on it. ScheduleTasks registers Check, which
 * runs the three passes one after the other. Damage shows as an exception while reading, a digest
 * that differs from the file's name, or a failed status call; it is turned into a site ID, a
 * digest or a certificate ID for GatherState or MailboxState. An exception that a pass does not
 * catch leaves Check, and the passes after it are then skipped.
 */
#include "relay/program/RelayHealthCheck.h"

#include <exception>
#include <optional>
#include <string>

#include "core/AsciiNumerals.h"
#include "crypto/EVPInitializer.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "crypto/X509Files.h"
#include "gather/GatherOptionsManager.h"
#include "gather/GatherState.h"
#include "gather/GatherURLInfo.h"
#include "http/server/HTTPText.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "mailbox/MailboxLocations.h"
#include "mailbox/MailboxState.h"
#include "platform/FileItem.h"
#include "platform/FileLoop.h"
#include "platform/FileOperations.h"
#include "platform/TemporaryFiles.h"
#include "settings/ConfigurationNumber.h"
#include "site/ReadArchive.h"
#include "site/ReadFileList.h"
#include "site/STDFileList.h"

namespace {

// In microseconds, the unit of the TimeInterval values here. It is 64 bits wide because a product
// with minutes outgrows 32 bits from 72 minutes on (72 x 60000000 = 4320000000).
constexpr int64_t cMinute = 60000000;

uint32_t Setting(const char* name, uint32_t defaultValue)
{
    return ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("HealthCheck"), HTTPText::Ref(name),
                               defaultValue)
        .value;
}

void Debug(const std::string& line)
{
    if (IsLogging(U8("debug"))) LogStreamHandler(U8("debug"), U8("")) << line;
}

std::string PathText(const FileLocation& location) { return HTTPText::Std(location.GetDisplayPath().Ref()); }

std::string NameText(const FileName& name) { return HTTPText::Std(name.NameURef()); }

// The result is built from pointers into the string, so the string must live as long as it is
// used; a temporary passed within a call lasts until that call returns.
ConstData Bytes(const std::string& text) { return ConstData(text.data(), text.data() + text.size()); }

// The folder's entries that the status says are regular files; a link to one counts.
bool IsRegularFile(const FileItem& item) { return item.info.state != 2 && item.IsFile(); }

// What a compressed archive may unpack to: far more than any site's archive needs, yet a bound.
uint64_t ArchiveLimit(const FileItem& archive)
{
    // For a link the size must come from the file it leads to: the link's own st_size is only the
    // length of its path.
    const struct stat64& status = archive.info.state == 1 ? archive.info.target : archive.info.own;
    // An archive of 1000000 bytes may unpack to 65048576. The added 1048576 leaves room for very
    // small archives, whose size times 64 could be too tight.
    return uint64_t(status.st_size) * 64 + 1048576;
}

// A damaged site folder ("manydirlists_<id>" or "trennavarmirror_<id>_<version>") reported to the gather state.
// False when the name gives no site ID, which is logged.
bool ReportCorruptedSiteFolder(GatherState& gatherState, const std::string& folderName, const FileName& damaged)
{
    const std::string::size_type first = folderName.find('_');
    std::string idText = first == std::string::npos ? std::string() : folderName.substr(first + 1);
    uint32_t version = 0;
    uint32_t siteID = 0;
    try {
        // "trennavarmirror_12_7" leaves "12_7" here, giving version 7 and then, cut at the second
        // underscore, site ID 12. "manydirlists_12" has no second underscore, so its version stays
        // 0. The version must be read before resize cuts it off.
        const std::string::size_type second = idText.find('_');
        if (second != std::string::npos) {
            version = ReadAsciiDecimalNumeral(Bytes(idText.substr(second + 1)));
            idText.resize(second);
        }
        Debug("Cleanup corrupted site: " + idText);
        siteID = ReadAsciiDecimalNumeral(Bytes(idText));
    } catch (...) {
        if (IsLogging(U8("critical")))
            LogStreamHandler(U8("critical"), U8(""))
                << "Health Check: site folder " << folderName << " names no site ID and version, skipped: "
                << MakeDiagnosticMessage();
        return false;
    }
    gatherState.CorruptedSiteGather(siteID, version, damaged.NameURef(), false, Requester());
    return true;
}

// Carries a failure to create the temporary folder past the handler that treats other exceptions
// as site damage. Without it a full disk would get intact sites reported as corrupted.
struct UnpackFolderFailure {
    std::exception_ptr error;
};

bool IsSiteFolderName(const std::string& name)
{
    return name.find("manydirlists_") != std::string::npos || name.find("trennavarmirror_") != std::string::npos;
}

bool IsFileListName(const std::string& name)
{
    return name.find("__mdirlist") != std::string::npos || name.find("__sdirlist") != std::string::npos;
}

}  // namespace

RelayHealthCheck::RelayHealthCheck(GatherOptionsManager& options, const UnixPlatform::Event& stopEvent,
                                   GatherState& gatherState, MailboxState& mailbox)
    : m_options(options), m_stopEvent(stopEvent), m_gatherState(gatherState), m_mailbox(mailbox)
{
}

// Settings other than the period are read once, here. When Enable is 0 nothing is registered, so
// switching the check on later takes another call. EnableAtStartup alone registers nothing; it
// only decides whether the first run gets its own delay.
void RelayHealthCheck::ScheduleTasks(TaskScheduler& scheduler)
{
    const uint32_t enable = Setting("Enable", 0);
    const uint32_t atStartup = Setting("EnableAtStartup", 0);
    if (enable == 0) return;
    uint32_t delayMinutes = Setting("DelayedStartUpMinutes", 3);
    uint32_t intervalMinutes = Setting("IntervalMinutes", 60);
    if (delayMinutes == 0) {
        if (IsLogging(U8("critical")))
            LogStreamHandler(U8("critical"), U8(""))
                << "Value for DelayedStartUpMinutes too low, reset to a minimum value of " << 1 << " minutes";
        delayMinutes = 1;
    }
    // A period of 0 would run one check after the other without a pause.
    if (intervalMinutes == 0) intervalMinutes = 1;
    if (atStartup != 0)
        Debug("Health Check enabled every: " + std::to_string(intervalMinutes) + " minute, starts in " +
              std::to_string(delayMinutes) + "minute");
    else
        Debug("Health Check enabled every: " + std::to_string(intervalMinutes));
    // The stored number is multiplied by the unit of one second, while the default is a complete
    // interval: 60 minutes become 3600000000 microseconds, the same as a stored 3600. Even the
    // largest 32-bit minute count fits the signed 64-bit product.
    PeriodicTaskBuilder task = scheduler.Every("KIVRelay", "HealthCheck", "HealthCheckIntervalMinutes");
    task.Units(TimeInterval(1000000))
        .Default(TimeInterval(static_cast<int64_t>(uint64_t(intervalMinutes) * uint64_t(cMinute))))
        .Name("HealthCheck");
    if (atStartup != 0) task.StartIn(TimeInterval(int64_t(delayMinutes) * cMinute));
    // The task keeps a pointer to this object, which must therefore outlive the task. The event
    // passed to it is ignored.
    task.Run([this](const UnixPlatform::Event&) { Check(); });
}

void RelayHealthCheck::Check()
{
    Debug("Health Check start");
    CheckMirroredSites();
    CheckMailbox();
    CheckGatherStateDirectories();
    Debug("Health Check end");
}

void RelayHealthCheck::CheckMirroredSites()
{
    Debug("Checking mirrored sites");
    // Only whether the parsing throws matters; what is read into this list is not looked at.
    STDFileList lists;
    const FileLocation unpack = m_options.GetUnpackLocation();
    // The temporary folders are made inside this one, so it must exist before the first archive.
    CreateDirectoryTree(unpack);
    for (FileLoop sites(m_options.GetContentLocation(), U8(""), false); sites.Unfinished(); ++sites) {
        const FileItem& site = *sites;
        const std::string siteName = NameText(site.location.Name());
        if (!IsSiteFolderName(siteName) || !site.IsDirectory()) continue;
        // Declared outside the try block so that the handler can still ask which entry the loop
        // had reached.
        FileLoop files;
        try {
            // The first damaged file ends the loop for its site: one report covers the whole
            // folder, and the check goes on with the next site.
            for (files.Start(site.location, U8("__*"), true); files.Unfinished(); ++files) {
                const FileItem& file = *files;
                if (!IsRegularFile(file)) continue;
                if (IsFileListName(NameText(file.location.Name()))) {
                    ReadSTDFileList(file.location, 0, lists);
                    continue;
                }
                // A folder of its own for each archive, gone before the next: a run never holds more than one
                // unpacked archive. A folder that cannot be made is no damage of the site.
                std::optional<TemporaryDirectoryLocation> unpacked;
                try {
                    unpacked.emplace(unpack);
                } catch (...) {
                    throw UnpackFolderFailure{std::current_exception()};
                }
                ReadArchive(file.location, *unpacked, ArchiveLimit(file));
            }
        } catch (const UnpackFolderFailure& failure) {
            std::rethrow_exception(failure.error);
        } catch (...) {
            // The location is empty when the loop failed before reaching an entry, for example
            // because the folder could not be listed; the site folder itself is then named as the
            // damaged item.
            const FileLocation entry = files.Item().location.IsEmpty() ? site.location : files.Item().location;
            Debug("Corrupted file: " + PathText(entry));
            ReportCorruptedSiteFolder(m_gatherState, siteName, entry.Name());
        }
    }
    Debug("Checking mirrored sites end");
}

void RelayHealthCheck::CheckMailbox()
{
    Debug("Checking mailbox");
    const FileLocation base = m_mailbox.BaseDirectory();
    std::vector<OpenSSLHashValue> files = CheckMailboxFiles(MailboxFileDirectory(base));
    std::vector<uint32_t> certificates = CheckMailboxCertificates(MailboxCertificateDirectory(base));
    if (!files.empty() || !certificates.empty()) m_mailbox.PollCorruptedMailboxes(files, certificates);
    Debug("Checking mailbox end");
}

std::vector<OpenSSLHashValue> RelayHealthCheck::CheckMailboxFiles(const FileLocation& folder)
{
    std::vector<OpenSSLHashValue> damaged;
    for (FileLoop loop(folder, U8(""), true); loop.Unfinished(); ++loop) {
        const FileItem& item = *loop;
        // Tested before IsDirectory so that a link to a folder cannot lead the recursion out of
        // the mailbox or round in a circle.
        if (item.IsLink()) continue;
        if (item.IsDirectory()) {
            const std::vector<OpenSSLHashValue> below = CheckMailboxFiles(item.location);
            damaged.insert(damaged.end(), below.begin(), below.end());
            continue;
        }
        if (!item.IsFile()) continue;
        const std::string path = PathText(item.location);
        try {
            const std::string expectedText = HTTPText::Std(item.location.Name().BaseNameString().Ref());
            const OpenSSLHashValue expected = MakeOpenSSLHashValueFromHex(Bytes(expectedText), NID_sha1);
            const OpenSSLHashValue actual = HashFile(item.location, EVPDigests::SHA1(), 0);
            // The digest reported is the one in the name, since that is what identifies the file;
            // the actual one fits nothing known. The file itself stays in place here.
            if (!(expected == actual)) {
                Debug("Corrupted file: " + path);
                damaged.push_back(expected);
            }
        } catch (...) {
            // Without a readable digest there is nothing to report, so the file is removed
            // instead. A failed deletion is only logged, and the scan continues.
            Debug("Unable to check file: " + path + ", removing it");
            try {
                DeleteFileWithRetry(item.location, FileRetryLog());
            } catch (...) {
                Debug("Unable to delete file " + HTTPText::Std(MakeDiagnosticMessage().Ref()));
            }
        }
    }
    return damaged;
}

std::vector<uint32_t> RelayHealthCheck::CheckMailboxCertificates(const FileLocation& folder)
{
    std::vector<uint32_t> damaged;
    for (FileLoop loop(folder, U8(""), true); loop.Unfinished(); ++loop) {
        const FileItem& item = *loop;
        // Unlike in CheckMailboxFiles, a link to a regular file is checked too.
        if (item.IsDirectory() || item.info.state == 2 || !item.IsFile()) continue;
        // The name is read only for a damaged certificate, so a valid one with a name that is no
        // number is left alone.
        if (IsValidX509File(item.location)) continue;
        const std::string path = PathText(item.location);
        Debug("Corrupted certificate: " + path);
        try {
            const std::string idText = HTTPText::Std(item.location.Name().BaseNameString().Ref());
            damaged.push_back(ReadAsciiDecimalNumeral(Bytes(idText)));
        } catch (...) {
            Debug("Unable to check certificate: " + path + ", removing it");
            try {
                DeleteFileWithRetry(item.location, FileRetryLog());
            } catch (...) {
                Debug("Unable to delete certificate " + HTTPText::Std(MakeDiagnosticMessage().Ref()));
            }
        }
    }
    return damaged;
}

void RelayHealthCheck::CheckGatherStateDirectories()
{
    Debug("Checking GatherState directories");
    const std::map<CopiedUString<UTF8>, uint32_t> sites = m_gatherState.GetExpectedVersionsOfSites(Requester());
    for (const auto& site : sites) {
        Debug("Checking site with gather URL " + HTTPText::Std(site.first.Ref()));
        const URL url(site.first.Ref());
        uint32_t siteID = 0;
        {
            // The lock covers only the ID lookup and is released at the end of this block, before
            // the disk is touched and anything is reported.
            AccessLocker hold(m_gatherState.Lock());
            siteID = m_gatherState.GetGatherSiteID(url, Requester());
        }
        CheckSiteFolderAndFile(m_gatherState.GetCurrentLocation(url, Requester()),
                               m_gatherState.GetSingleFullSiteLocation(url, Requester()), m_gatherState, site.second,
                               siteID);
        const GatherURLInfo info(url);
        // These kinds of site have a second folder and full-site file, checked with the same
        // version and ID. One site can thus be reported twice in a run, once for each pair.
        if (info.IsActionSite() || info.IsCustomSite() || info.IsOperatorSite())
            CheckSiteFolderAndFile(m_gatherState.GetManyDirFolder(siteID),
                                   m_gatherState.GetFullSiteLocation(url, Requester()), m_gatherState, site.second,
                                   siteID);
    }
    Debug("Checking GatherState directories end");
}

void CheckSiteFolderAndFile(const FileLocation& folder, const FileLocation& file, GatherState& gatherState,
                            uint32_t expectedVersion, const uint32_t& siteID)
{
    UnixPlatform::UnixFileInfo info;
    // Set returns 0 on success, and any other result counts as missing. Only existence is tested,
    // not content.
    if (info.Set(folder) != 0) {
        Debug("Folder " + PathText(folder) + " does not exist anymore.");
        gatherState.CorruptedSiteGather(siteID, expectedVersion, folder.PathRef(), false, Requester());
        // Without the folder the file is not looked at, so one call makes at most one report.
        return;
    }
    if (info.Set(file) != 0) {
        Debug("File " + PathText(file) + " is missing.");
        gatherState.CorruptedSiteGather(siteID, expectedVersion, file.PathRef(), false, Requester());
    }
}
