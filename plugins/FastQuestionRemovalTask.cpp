#include "plugins/FastQuestionRemovalTask.h"

#include "platform/TaskScheduler.h"
#include "plugins/FastQuestionCollection.h"
#include "settings/ConfigurationNumber.h"

void ScheduleFastQuestionMemoryCleanupTask(TaskScheduler& scheduler)
{
    scheduler.Every("KIVRelay", "Query", "RemovalTask")
        .Units(TimeInterval(60000000))
        .Default(TimeInterval(600000000))
        .Name("RemovalTask")
        .Run([](const UnixPlatform::Event&) { FastQuestionRemovalTask(); });
}

void FastQuestionRemovalTask()
{
    FastQuestionRemovalTask(FastQuestionCollection::The());
}

void FastQuestionRemovalTask(FastQuestionCollection& collection)
{
    const ConfigurationNumber minTime(cConfigurationClient, U8("KIVRelay"), U8("Query"), U8("MinTime"), 60);
    const uint32_t byteLimit = FastQuestionMemoryLimit();
    const Instant cutOff = collection.Now() - TimeInterval(static_cast<int64_t>(minTime.value) * 60000000);
    collection.CleanUpQueues(cutOff, byteLimit);
}
