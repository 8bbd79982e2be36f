#include "relay/StopCommand.h"

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"

UnixPlatform::Event stopEvent;

void Stop()
{
    if (IsLogging(U8("critical"))) LogStreamHandler(U8("critical"), U8("")) << "KIV Relay received stop request";
    UnixPlatform::SetEvent(stopEvent);
}
