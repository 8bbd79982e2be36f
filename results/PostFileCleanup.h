#pragma once
// The periodic clean-up of uploads that stopped half-way: "_" files in the "Temp" directories of the upload
// buffer and of the web root, deleted once unmodified for the clean-up age (at least one day).

#include "platform/FileLocation.h"
#include "platform/TaskScheduler.h"
#include "results/PostFileOptionsManager.h"
#include "text/time/TimeInterval.h"

// The setting CleanupHours (72 by default), without the one-day floor.
TimeInterval GetFailedUploadCleanupInterval();
// Logs the age in force and registers the periodic task "FailedUploadCleanupIntervalMinutes".
void SchedulePostFileCleanupTask(TaskScheduler& scheduler, PostFileOptionsManager& options);
// One run over both "Temp" directories.
void CleanFailedUploads(PostFileOptionsManager& options);
// Deletes the "_" files directly in the directory whose modification time plus the age lies before now.
void CleanFailedUploadFolder(const FileLocation& directory, TimeInterval age);
