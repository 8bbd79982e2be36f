/*
 * Sends the upload manager's texts to the debug log. Both relay overloads of each message kind end
 * in WriteDebugLine, the char pointer ones by way of RefOf; the base bodies drop the text.
 */
#include "results/UploadManagerLog.h"

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"

#include <cstring>

namespace {

void WriteDebugLine(const UStringRef<UTF8>& text)
{
    // Asked first, so that no line is built when nobody takes "debug".
    if (!IsLogging(U8("debug")))
        return;
    LogStreamHandler(U8("debug"), U8("")) << "UploadManager: " << text;
}

UStringRef<UTF8> RefOf(const char* text)
{
    // A null pointer becomes an empty text, since strlen must not see null.
    const auto* begin = reinterpret_cast<const uint8_t*>(text ? text : "");
    return UStringRef<UTF8>(begin, begin + std::strlen(reinterpret_cast<const char*>(begin)));
}

} // namespace

void UploadManagerLog::LogMessage(const UStringRef<UTF8>&) {}
void UploadManagerLog::LogDebugMessage(const UStringRef<UTF8>&) {}

void RelayUploadManagerLog::LogMessage(const UStringRef<UTF8>& text) { WriteDebugLine(text); }
void RelayUploadManagerLog::LogDebugMessage(const UStringRef<UTF8>& text) { WriteDebugLine(text); }
void RelayUploadManagerLog::LogMessage(const char* text) { WriteDebugLine(RefOf(text)); }
void RelayUploadManagerLog::LogDebugMessage(const char* text) { WriteDebugLine(RefOf(text)); }
