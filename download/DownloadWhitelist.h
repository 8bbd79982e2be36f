#pragma once

// The download whitelist: regular expressions over URLs (Perl syntax, case-sensitive), one per line of the
// whitelist file, taken as read (an empty line is an expression too). A URL passes when its whole text
// matches one of them. A line that does not compile is logged at "critical" and left out.

#include <cstdint>
#include <vector>

#include "formats/URL.h"
#include "platform/FileLocation.h"
#include "text/URegex.h"
#include "text/UStringRef.h"

class DownloadWhitelist {
public:
    // line only serves the log line of an expression that does not compile.
    void AddFilter(const UStringRef<UTF8>& expression, uint32_t line);
    // Every line of the file, numbered from 1; a missing file adds nothing. File errors leave it, with the
    // expressions read before them kept.
    void AddFile(const FileLocation& location);
    bool Passes(const URL& url) const;
    void Clear() { m_filters.clear(); }
    std::size_t Size() const { return m_filters.size(); }

private:
    std::vector<URegex> m_filters;
};
