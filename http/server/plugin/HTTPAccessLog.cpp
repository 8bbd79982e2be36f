#include "http/server/plugin/HTTPAccessLog.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "core/AsciiNumerals.h"
#include "http/server/cgi/CGIUtility.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPText.h"
#include "platform/FileItem.h"
#include "platform/FileLoop.h"
#include "platform/FileOperations.h"
#include "platform/FileWriting.h"
#include "text/EncodingCast.h"
#include "text/Local8Bit.h"
#include "text/time/TimeObject.h"
#include "text/time/TimeZone.h"

namespace {

AccessLogClock g_clock = &Instant::Now;
// Set to the start-up value so the first logged request runs the clean-up.
Instant g_lastCleanup = Instant::Jan_1_1904_GMT();

TimeObject LocalTime(Instant now)
{
    const std::time_t seconds = static_cast<std::time_t>(now.Microseconds() / 1000000);
    return TimeObject(now, LocalTimeZoneAt(seconds));
}

std::string FileNameOf(const DateRecord& date)
{
    char name[32];
    std::snprintf(name, sizeof name, "%04u%02u%02u.log", unsigned(date.year), unsigned(date.month),
                  unsigned(date.day));
    return name;
}

std::string StampOf(const TimeObject& t)
{
    char stamp[64];
    const int32_t offset = t.zone.seconds;
    const uint32_t magnitude = static_cast<uint32_t>(offset < 0 ? -int64_t(offset) : offset) / 60;
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u %c%02u%02u", unsigned(t.date.year),
                  unsigned(t.date.month), unsigned(t.date.day), unsigned(t.time.hour), unsigned(t.time.minute),
                  unsigned(t.time.second), offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return stamp;
}

bool IsDirectory(const FileLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    if (info.Set(location) != 0 || info.state == 3 || info.state == 2) return false;
    return S_ISDIR(info.target.st_mode);
}

bool ReadDigits(const std::string& text, uint32_t& value)
{
    return TryReadAsciiDecimalNumeral(HTTPText::Bytes(text), value) == ReadNumeralResult::success;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b)
{
    return HTTPText::EqualIgnoringCase(a, b);
}

}  // namespace

AccessLogClock SetAccessLogClock(AccessLogClock clock)
{
    const AccessLogClock previous = g_clock;
    g_clock = clock ? clock : &Instant::Now;
    return previous;
}

void ResetAccessLogCleanupTime()
{
    g_lastCleanup = Instant::Jan_1_1904_GMT();
}

void DeleteOldLogFilesIfNeccessary(const HTTPServerConfiguration& configuration, const FileLocation& directory)
{
    try {
        const Instant now = g_clock();
        if (now.Microseconds() - g_lastCleanup.Microseconds() <= TimeInterval::Day().Microseconds()) return;
        g_lastCleanup = now;
        if (configuration.HttpLogExpirationDays == 0) return;
        const DateRecord today = LocalTime(now).date;
        for (FileLoop loop(directory, UStringRef<UTF8>(), true); loop.Unfinished(); ++loop) {
            const FileItem& item = *loop;
            if (!item.IsFile()) continue;
            const FileName fileName = item.Name();
            const ConstData bytes = fileName.Bytes();
            const std::string name(bytes.Chars(), bytes.Length());
            if (name.size() != 12) continue;
            uint32_t year = 0, month = 0, day = 0;
            if (!ReadDigits(name.substr(0, 4), year) || !ReadDigits(name.substr(4, 2), month) ||
                !ReadDigits(name.substr(6, 2), day))
                continue;
            const DateRecord date(static_cast<unsigned char>(day), Month(month), year);
            if (!EqualIgnoringCase(FileNameOf(date), name) || !date.Valid()) continue;
            const int32_t age = today - date;
            if (age > int64_t(configuration.HttpLogExpirationDays) || today < date)
                ForceNonexistence(item.Location());
        }
    } catch (...) {
        // The run ends here; the remaining files wait for the next one, a day later.
    }
}

void LogHTTPConnection(const HTTPServerConfiguration& configuration, const HTTPMethod& method, const URL& url,
                       const IPAddressUnified& client)
{
    if (configuration.HttpLogDirectoryPath.IsNull()) return;
    try {
        const FileLocation& directory = *configuration.HttpLogDirectoryPath;
        if (!IsDirectory(directory)) return;
        DeleteOldLogFilesIfNeccessary(configuration, directory);
        const TimeObject now = LocalTime(g_clock());
        const std::string sanitized = HTTPText::Std(CGIUtility::SanitizeURL(url).UTextWithFragment());
        const std::string line = StampOf(now) + " -- " + HTTPText::AddressText(client) + " " +
                                 HTTPText::Std(method.Name()) + " " + sanitized + "\n";
        const AutoNullTerminated<Local8Bit> local = MakeLocalString(HTTPText::Ref(line));
        FileWritingPath file(directory.Child(HTTPText::Ref(FileNameOf(now.date))),
                             FileWritingPath::OpenExistingFileOrNewFile());
        FileWriter(file, FileWriter::WritePositionEndOfFile())
            << ConstData(reinterpret_cast<const unsigned char*>(local.begin()),
                         reinterpret_cast<const unsigned char*>(local.end()));
        file.Close();
    } catch (...) {
        // A line that cannot be written is lost; the request goes on.
    }
}
