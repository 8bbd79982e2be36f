#pragma once

// The task scheduler's hooks as the relay wires them: each period read from the settings store
// (configuration type 2, key "_" + component + "_" + section + "_" + key; the names converted from the local
// 8-bit encoding), failures logged by LogTaskFailure, the real clock. It lives here, the lowest layer that
// sees both the settings store and the log.

#include <cstdint>
#include <string>

#include "platform/TaskScheduler.h"

// The stored count, or defaultCount when the setting is missing or not a valid number.
uint32_t ReadTaskPeriodSetting(const std::string& component, const std::string& section, const std::string& key,
                               uint32_t defaultCount);

TaskSchedulerHooks RelayTaskSchedulerHooks();
