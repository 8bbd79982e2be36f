#pragma once

// The optional per-day access log: one line per dispatched request,
// "{yyyy-mm-dd hh:mm:ss +hhmm} -- {client address} {method} {URL with sensitive values masked}\n",
// appended to "%04u%02u%02u.log" (the local date) in HttpLogDirectoryPath. Nothing is written, and nothing
// is created, while that directory is unset or missing. At most once a day the files older than
// HttpLogExpirationDays days (and those dated after today) are removed; 0 days keeps every file. Used on the
// server thread only; neither function ever throws.

#include "core/IPAddressUnified.h"
#include "formats/URL.h"
#include "http/server/HTTPMethod.h"
#include "platform/FileLocation.h"
#include "text/time/Instant.h"

class HTTPServerConfiguration;

void LogHTTPConnection(const HTTPServerConfiguration& configuration, const HTTPMethod& method, const URL& url,
                       const IPAddressUnified& client);
void DeleteOldLogFilesIfNeccessary(const HTTPServerConfiguration& configuration, const FileLocation& directory);

// The clock of both functions (Instant::Now by default); tests replace it. Returns the previous clock.
using AccessLogClock = Instant (*)();
AccessLogClock SetAccessLogClock(AccessLogClock clock);
// Lets the next call run the clean-up, as at start-up.
void ResetAccessLogCleanupTime();
