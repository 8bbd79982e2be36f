/*
 * Reads the relay's log settings afresh from the configuration client on each call; the verbose
 * number comes first because it decides the default of the list.
 */
#include "logging/LogFileStatusUpdaterLogWriter.h"

#include "settings/ConfigurationNumber.h"

LogFileSettings ReadRelayLogSettings()
{
    LogFileSettings settings;
    const ConfigurationNumber verbose(cConfigurationClient, U8("KIVRelay"), U8("Log"), U8("Verbose"), 0);
    settings.verbose = verbose.value != 0;
    const ConfigurationString enabledLogs(cConfigurationClient, U8("KIVRelay"), U8("Log"), U8("EnabledLogs"),
                                          settings.verbose ? U8("all") : U8(""));
    settings.enabledLogs = enabledLogs.value;
    return settings;
}
