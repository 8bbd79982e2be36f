#pragma once

// HTTPServerLogger: the server core's three log channels. The core never writes to the log facility
// directly; it takes the process-wide instance from s_logger. Until the relay installs its own logger
// (http/config), s_logger sends Critical, Debug and AuditSSL to the log categories "critical", "debug" and
// "audit-ssl". Tests put a recording double in place.

#include "text/UStringRef.h"

class HTTPServerLogger {
public:
    virtual ~HTTPServerLogger() = default;
    virtual void Critical(const UStringRef<UTF8>& message) = 0;
    virtual void Debug(const UStringRef<UTF8>& message) = 0;
    virtual void AuditSSL(const UStringRef<UTF8>& message) = 0;
    // Whether Debug keeps its lines: a caller may skip building a line nobody reads.
    virtual bool LogsDebug() const { return true; }

    static HTTPServerLogger* s_logger;
};

// The default instance: the three channels as plain lines of the log facility.
class LogFacilityHTTPServerLogger : public HTTPServerLogger {
public:
    void Critical(const UStringRef<UTF8>& message) override;
    void Debug(const UStringRef<UTF8>& message) override;
    void AuditSSL(const UStringRef<UTF8>& message) override;
    bool LogsDebug() const override;
};
