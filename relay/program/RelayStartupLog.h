#pragma once
// The relay body's lines at "critical", each built only when that category is taken.

#include <string>

void LogCriticalLine(const std::string& line);

// "Relay start-up hook not installed: {name}. Exiting."
void LogMissingHook(const std::string& name);
