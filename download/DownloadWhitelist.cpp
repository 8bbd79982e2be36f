#include "download/DownloadWhitelist.h"

#include <cerrno>

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "platform/FileItem.h"
#include "platform/FileLineReader.h"

void DownloadWhitelist::AddFilter(const UStringRef<UTF8>& expression, uint32_t line)
{
    try {
        m_filters.emplace_back(expression, boost::regex_constants::match_default);
    } catch (const boost::regex_error&) {
        if (IsLogging(U8("critical")))
            LogStreamHandler(U8("critical"), U8("")) << "Discarding bad regex in DownloadWhitelist (line " << line
                                                 << "): " << expression;
    }
}

void DownloadWhitelist::AddFile(const FileLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    if (info.Set(location) == ENOENT) return;
    uint32_t line = 1;
    for (FileLineReader reader(location); reader.Unfinished(); ++reader) AddFilter(reader.Line(), line++);
}

bool DownloadWhitelist::Passes(const URL& url) const
{
    for (const URegex& filter : m_filters)
        if (filter.Match(url.UTextWithFragment())) return true;
    return false;
}
