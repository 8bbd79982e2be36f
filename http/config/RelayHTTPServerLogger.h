#pragma once

// RelayHTTPServerLogger: the relay's HTTP server logger. Critical and Debug become plain lines of the log
// categories "critical" and "debug"; AuditSSL an audit line (version 1, priority INFO, empty user, source,
// label and type, no address) of the category "audit-ssl", which the log file writes in the plain form.
// A category no writer takes costs one check. The relay installs the process-wide instance at start-up
// (InstallRelayHTTPServerLogger); it is never freed.

#include "http/server/HTTPServerLogger.h"

class RelayHTTPServerLogger : public HTTPServerLogger {
public:
    void Critical(const UStringRef<UTF8>& message) override;
    void Debug(const UStringRef<UTF8>& message) override;
    void AuditSSL(const UStringRef<UTF8>& message) override;
    bool LogsDebug() const override;
};

// Points HTTPServerLogger::s_logger at the process's one RelayHTTPServerLogger.
void InstallRelayHTTPServerLogger();
