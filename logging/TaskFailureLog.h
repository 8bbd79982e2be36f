#pragma once

// The task scheduler's failure report (platform/TaskScheduler.h, TaskSchedulerHooks::reportFailure): inside
// the handler of a task's exception, writes at "critical" "Error running task {name}: {diagnostic text}".

#include <string>

void LogTaskFailure(const std::string& taskName);
