/*
 * Deletes abandoned upload files on a schedule. The task runs CleanFailedUploads, which asks for
 * the age setting on each run, raises it to a day if shorter and applies it to both "Temp"
 * folders; the raw setting also serves callers that want no floor.
 */
#include "results/PostFileCleanup.h"

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/FileErrors.h"
#include "platform/FileOperations.h"
#include "results/DirectoryEntries.h"
#include "settings/ConfigurationNumber.h"
#include "text/time/Instant.h"

namespace {

constexpr int64_t kHour = 3600000000LL;
constexpr int64_t kDay = 24 * kHour;

} // namespace

TimeInterval GetFailedUploadCleanupInterval()
{
    const uint32_t hours =
        ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("UploadManager"), U8("CleanupHours"), 72).value;
    return TimeInterval(static_cast<int64_t>(hours) * kHour);
}

void SchedulePostFileCleanupTask(TaskScheduler& scheduler, PostFileOptionsManager& options)
{
    const TimeInterval interval = GetFailedUploadCleanupInterval();
    const int64_t hours = interval.Microseconds() / kHour;
    if (IsLogging(U8("debug"))) {
        // The log names the age that will really apply: with CleanupHours at 5 the interval is
        // 18000000000 microseconds, below the 86400000000 of a day, so 24 hours is reported.
        if (interval.Microseconds() >= kDay)
            LogStreamHandler(U8("debug"), U8("")) << "PostFileCleanup enabled, delete files older than " << hours
                                                  << " hours";
        else
            LogStreamHandler(U8("debug"), U8(""))
                << "PostFileCleanup enabled, delete files older than 24 hours ( value " << hours << " is too low )";
    }
    // The setting counts in minutes of 60000000 microseconds and falls back to one hour. The task
    // keeps a reference to options, which must outlive it.
    scheduler.Every("KIVRelay", "PostFilePlugIn", "FailedUploadCleanupIntervalMinutes")
        .Units(TimeInterval(60000000))
        .Default(TimeInterval(kHour))
        .Name("FailedUploadCleanupIntervalMinutes")
        .Run([&options](const UnixPlatform::Event&) { CleanFailedUploads(options); });
}

void CleanFailedUploads(PostFileOptionsManager& options)
{
    TimeInterval age = GetFailedUploadCleanupInterval();
    if (age.Microseconds() < kDay)
        age = TimeInterval(kDay);
    CleanFailedUploadFolder(options.GetBufferDirectory().Child(U8("Temp")), age);
    CleanFailedUploadFolder(options.GetWWWDirectory().Child(U8("Temp")), age);
}

void CleanFailedUploadFolder(const FileLocation& directory, TimeInterval age)
{
    uint64_t count = 0;
    ForEachDirectoryEntry(directory, [&](const FileItem& item) {
        // Console uploads name their unfinished files with a leading underscore; other entries are
        // left alone.
        if (!item.IsFile() || !item.Name().HasPrefix(U8("_"), false))
            return;
        // Each appended chunk renews the modification time, so the age counts from the last
        // progress, not from the start of the upload.
        if (!(item.ModificationTime() + age < Instant::Now()))
            return;
        try {
            ForceNonexistence(item.Location());
            ++count;
        } catch (const FileIOError&) {
            // One file that cannot be deleted is logged and not counted, and the loop goes on.
            if (IsLogging(U8("debug")))
                LogStreamHandler(U8("debug"), U8("")) << "PostFileCleanup : A problem occurred deleting the file '"
                                                      << item.Location().GetDisplayPath() << "' error "
                                                      << MakeDiagnosticMessage();
        }
    });
    if (!IsLogging(U8("debug")))
        return;
    if (count == 0)
        LogStreamHandler(U8("debug"), U8("")) << "PostFileCleanup : No files to delete in the folder '"
                                              << directory.GetDisplayPath() << "'";
    else
        LogStreamHandler(U8("debug"), U8("")) << "PostFileCleanup : Deleted " << count << " files from folder '"
                                              << directory.GetDisplayPath() << "'";
}
