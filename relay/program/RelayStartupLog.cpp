#include "relay/program/RelayStartupLog.h"

#include "http/server/HTTPText.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"

void LogCriticalLine(const std::string& line)
{
    if (IsLogging(U8("critical"))) LogStreamHandler(U8("critical"), U8("")) << HTTPText::Ref(line);
}

void LogMissingHook(const std::string& name)
{
    LogCriticalLine("Relay start-up hook not installed: " + name + ". Exiting.");
}
