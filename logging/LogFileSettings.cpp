#include "logging/LogFileStatusUpdaterLogWriter.h"

// Placeholder until the settings store is wired in: nothing beyond "critical" reaches the file.
LogFileSettings ReadRelayLogSettings()
{
    return LogFileSettings();
}
