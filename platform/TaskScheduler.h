#pragma once

// TaskScheduler runs the relay's background work. Event tasks run on threads of their own (one, or
// several), each time their event is set; periodic tasks run one after another on the one thread
// "PeriodicTasks", each at a period read again whenever its next run is scheduled (at registration and
// after each run) and measured from the end of one run to the start of the next. Every task function
// receives the scheduler's stop event. A scheduler is filled, started once, stopped once, then destroyed.
//
// The scheduler lives below the settings store and the log, so both reach it through TaskSchedulerHooks:
// the relay wires the period reader to the settings (configuration type 2, key "_" + component + "_" +
// section + "_" + key) and the failure reporter to the log ("critical": "Error running task {name}: {text}");
// logging/RelayTaskSchedulerHooks.h gives that wiring ready-made. The clock is a hook as well, so that tests
// control time.
//
// Events are manual-reset and the scheduler never resets a task's event: the task (or the queue it drains)
// does; an event left set makes its task run again at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "core/DebuggableException.h"
#include "platform/Event.h"
#include "platform/ThreadGroup.h"
#include "text/time/Instant.h"
#include "text/time/TimeInterval.h"

using TaskFunction = std::function<void(const UnixPlatform::Event& stop)>;

// Reads a period setting: the count stored under (component, section, key), or defaultCount when it is
// missing or not a valid number.
using PeriodReader = std::function<uint32_t(const std::string& component, const std::string& section,
                                            const std::string& key, uint32_t defaultCount)>;

// Called inside the handler of an exception that left a task, with the task's name; it may rethrow the
// exception to learn its text (MakeDiagnosticMessage) but must not let anything escape.
using TaskFailureReporter = std::function<void(const std::string& taskName)>;

// The scheduler's time: what "now" is and how the periodic thread waits on the stop event.
class TaskClock {
public:
    virtual ~TaskClock() = default;
    // The real clock: Instant::Now().
    virtual Instant Now() const;
    // Waits on the stop event for at most the interval; true when the event is set.
    virtual bool WaitForStop(const UnixPlatform::Event& stop, TimeInterval interval) const;
};

struct TaskSchedulerHooks {
    PeriodReader readPeriod;            // empty: every period is its default
    TaskFailureReporter reportFailure;  // empty: failures are dropped
    std::shared_ptr<const TaskClock> clock;  // null: the real clock
};

// A periodic task registered without units (its period would be a division by zero).
class PeriodicTaskWithoutUnits : public DebuggableException {};

struct EventTask {
    const UnixPlatform::Event* event = nullptr;
    std::string name;
    uint32_t threadCount = 1;
    TaskFunction function;
};

struct PeriodicTask {
    std::string component, section, key;
    TimeInterval units;
    TimeInterval defaultPeriod;
    std::string name;
    TimeInterval startIn = TimeInterval(INT64_MAX);  // the forever interval: not set
    bool firstRun = true;
    TaskFunction function;
    Instant next;

    // The hooks used to schedule the task (set at registration).
    PeriodReader readPeriod;
    std::shared_ptr<const TaskClock> clock;

    // Reads the period and sets next: startIn after now on the first call when it is set, otherwise the
    // period after now. A stored 0, which would make the task spin, counts as the default.
    void UpdateNextExecution();
    // next - now, or 0 when next has passed.
    TimeInterval WaitTime() const;
};

// True when b is due before a: the top of the queue is the task due first.
bool operator<(const PeriodicTask& a, const PeriodicTask& b);

class TaskScheduler;

class EventTaskBuilder {
public:
    EventTaskBuilder(TaskScheduler& scheduler, const UnixPlatform::Event& event);
    EventTaskBuilder& Name(const std::string& name);
    EventTaskBuilder& ThreadCount(uint32_t count);
    // Stores the function and adds the task to the scheduler.
    void Run(const TaskFunction& function);

private:
    TaskScheduler& m_scheduler;
    EventTask m_task;
};

class PeriodicTaskBuilder {
public:
    PeriodicTaskBuilder(TaskScheduler& scheduler, const char* component, const char* section, const char* key);
    PeriodicTaskBuilder& Units(TimeInterval units);
    PeriodicTaskBuilder& Default(TimeInterval period);
    PeriodicTaskBuilder& Name(const std::string& name);
    PeriodicTaskBuilder& StartIn(TimeInterval delay);
    // Stores the function, computes the first due time now (not at Start) and queues the task.
    // PeriodicTaskWithoutUnits when no units were set.
    void Run(const TaskFunction& function);

private:
    TaskScheduler& m_scheduler;
    PeriodicTask m_task;
};

class TaskScheduler {
public:
    explicit TaskScheduler(TaskSchedulerHooks hooks = TaskSchedulerHooks());
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;
    // Stop, then frees the tasks.
    ~TaskScheduler();

    // Registration, all before Start.
    EventTaskBuilder Whenever(const UnixPlatform::Event& event);
    PeriodicTaskBuilder Every(const char* component, const char* section, const char* key);
    void Add(const EventTask& task);
    void Add(const PeriodicTask& task);

    // Resets the stop event, starts each event task's threads in registration order, then the
    // "PeriodicTasks" thread when a periodic task exists. ThreadError when a thread cannot start.
    void Start();
    // Sets the stop event and joins every scheduler thread; returns when every running task has returned.
    void Stop();

    const UnixPlatform::Event& StopEvent() const { return m_stop; }
    const TaskSchedulerHooks& Hooks() const { return m_hooks; }

private:
    void EventTaskThread(size_t task, uint32_t index);
    void PeriodicTaskThread();
    // Calls the function with the stop event; an exception is reported and dropped.
    void Run(const TaskFunction& function, const std::string& name);

    std::vector<EventTask> m_eventTasks;
    std::priority_queue<PeriodicTask> m_periodicTasks;
    UnixPlatform::Event m_stop;
    ThreadGroup m_threads;
    TaskSchedulerHooks m_hooks;
};
