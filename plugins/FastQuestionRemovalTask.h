#pragma once

// The periodic clean-up of the fast-question collection: "RemovalTask", every KIVRelay/Query/RemovalTask
// minutes (default 10). Each run drops the questions older than KIVRelay/Query/MinTime minutes (default 60)
// and trims the collection to KIVRelay/Query/MemoryLimit, both settings read anew on every run.

class FastQuestionCollection;
class TaskScheduler;

void ScheduleFastQuestionMemoryCleanupTask(TaskScheduler& scheduler);

// One clean-up of the process-wide collection, or of the given one; the cut-off is taken from its clock.
void FastQuestionRemovalTask();
void FastQuestionRemovalTask(FastQuestionCollection& collection);
