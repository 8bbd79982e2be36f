/*
 * Forwards the HTTP server's messages to the relay's log, testing the category before a stream
 * handler is built. Code that logs through HTTPServerLogger::s_logger reaches this logger only
 * after the install call.
 */
#include "http/config/RelayHTTPServerLogger.h"

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"

namespace {

void PlainLine(const UStringRef<UTF8>& category, const UStringRef<UTF8>& message)
{
    if (!IsLogging(category)) return;
    LogStreamHandler(category, U8("")) << message;
}

}  // namespace

void RelayHTTPServerLogger::Critical(const UStringRef<UTF8>& message) { PlainLine(U8("critical"), message); }

void RelayHTTPServerLogger::Debug(const UStringRef<UTF8>& message) { PlainLine(U8("debug"), message); }

// The same test Debug makes, so a caller can avoid preparing a text that would be dropped.
bool RelayHTTPServerLogger::LogsDebug() const { return IsLogging(U8("debug")); }

void RelayHTTPServerLogger::AuditSSL(const UStringRef<UTF8>& message)
{
    const UStringRef<UTF8> category = U8("audit-ssl");
    if (!IsLogging(category)) return;
    // Source, label and type without a text: the fields stay empty.
    LogStreamHandler(category, AuditMessageVersion1, AuditPriorityInfo, U8(""), static_cast<AuditEventSource>(6),
                     static_cast<AuditEventLabel>(8), static_cast<AuditEventType>(6), NullOr<IPAddressUnified>(),
                     U8(""))
        << message;
}

void InstallRelayHTTPServerLogger()
{
    // The static is initialised once even if first calls coincide, and later installs reuse the
    // same object.
    static RelayHTTPServerLogger* const logger = new RelayHTTPServerLogger;
    HTTPServerLogger::s_logger = logger;
}
