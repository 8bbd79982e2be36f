#include "http/server/HTTPServerLogger.h"

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"

namespace {

void Line(const UStringRef<UTF8>& category, const UStringRef<UTF8>& message)
{
    if (!IsLogging(category)) return;
    LogStreamHandler(category, U8("")) << message;
}

}  // namespace

void LogFacilityHTTPServerLogger::Critical(const UStringRef<UTF8>& message) { Line(U8("critical"), message); }
void LogFacilityHTTPServerLogger::Debug(const UStringRef<UTF8>& message) { Line(U8("debug"), message); }
void LogFacilityHTTPServerLogger::AuditSSL(const UStringRef<UTF8>& message) { Line(U8("audit-ssl"), message); }
bool LogFacilityHTTPServerLogger::LogsDebug() const { return IsLogging(U8("debug")); }

namespace {

// A static object, not a heap one: the relay replaces it at start-up and nothing then holds it.
LogFacilityHTTPServerLogger g_defaultLogger;

}  // namespace

HTTPServerLogger* HTTPServerLogger::s_logger = &g_defaultLogger;
