#include "diagnostics/AccountLockout.h"

#include "settings/ConfigurationNumber.h"

uint32_t RelayDiagnosticsLockoutChecker::FailedLoginThreshold() const
{
    return ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("Diagnostics"), U8("MaxLoginAttempts"), 5).value;
}

TimeInterval RelayDiagnosticsLockoutChecker::LockoutDuration() const
{
    const uint32_t minutes =
        ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("Diagnostics"), U8("LockoutDurationMinutes"), 1)
            .value;
    return TimeInterval(int64_t(minutes) * 60000000);
}
