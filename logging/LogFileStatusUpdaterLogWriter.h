#pragma once

// The LogWriter that the relay subscribes to LogManager: it decides which categories reach the log file,
// formats the lines and passes each batch to a LogFileStatusUpdater.
//
// Category test, exact byte comparisons: "audit" never; "critical" always; everything with the take-all
// flag; otherwise by the settings Verbose and EnabledLogs (component KIVRelay, section Log), read on every
// question: not verbose takes nothing more; verbose with an empty list takes everything; with a list
// ("debug;timing", "all;!debug") a category named in it is taken, one excluded by "!name" is refused, and
// "all" takes the rest. The list is not trimmed: " timing" does not name "timing".
//
// Lines: "{thread name} - {text}"; audit lines of the category "audit" in the audit form
// "{ver}|{time}|{prio}|{user}|{evtsrc}|{evtlabel}|{evttype}|{ip}|{thrdnm} - {msg}".

#include <functional>
#include <memory>

#include "logging/LogFileStatusUpdater.h"
#include "logging/LogWriter.h"
#include "text/CopiedUString.h"

// The two Log settings as last read.
struct LogFileSettings {
    bool verbose = false;
    CopiedUString<UTF8> enabledLogs;  // the stored list; when none is stored, "all" if verbose, else empty
};

using LogFileSettingsReader = std::function<LogFileSettings()>;

// Reads _KIVRelay_Log_Verbose (number, default 0) and _KIVRelay_Log_EnabledLogs (text) from the settings
// store.
LogFileSettings ReadRelayLogSettings();

class LogFileStatusUpdaterLogWriter : public LogWriter {
public:
    // The target is not owned. The third argument has no effect.
    LogFileStatusUpdaterLogWriter(LogFileStatusUpdater& target, bool takeAll, bool = false,
                                  LogFileSettingsReader reader = &ReadRelayLogSettings);

    bool IsWriting(const UStringRef<UTF8>& category) override;
    // Reads the two settings and keeps them.
    void ReadRegistry();

    using LogWriter::Format;
    AutoUString<UTF8> Format(const UStringRef<UTF8>& category, const UStringRef<UTF8>& message) override;
    AutoUString<UTF8> Format(const UStringRef<UTF8>& category, AuditMessageVersion version,
                             AuditMessagePriority priority, const UStringRef<UTF8>& user, AuditEventSource source,
                             AuditEventLabel label, AuditEventType type, const NullOr<IPAddressUnified>& address,
                             const UStringRef<UTF8>& message) override;
    void Write(const std::vector<CopiedUString<UTF8>>& lines) override;

private:
    LogFileStatusUpdater& m_target;
    CopiedUString<UTF8> m_enabledLogs;
    bool m_verbose = false;
    bool m_takeAll;
    LogFileSettingsReader m_reader;
};

// The writer the relay hands to its LogWriterLink.
std::unique_ptr<LogWriter> MakeLogFileWriter(LogFileStatusUpdater& target);
