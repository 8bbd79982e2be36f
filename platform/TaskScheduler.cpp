#include "platform/TaskScheduler.h"

#include "platform/ThreadName.h"

Instant TaskClock::Now() const
{
    return Instant::Now();
}

bool TaskClock::WaitForStop(const UnixPlatform::Event& stop, TimeInterval interval) const
{
    return UnixPlatform::WaitForSingleEvent(stop, interval);
}

namespace {

const TaskClock& ClockOf(const std::shared_ptr<const TaskClock>& clock)
{
    static const TaskClock realClock;
    return clock ? *clock : realClock;
}

}  // namespace

void PeriodicTask::UpdateNextExecution()
{
    const uint32_t defaultCount = static_cast<uint32_t>(defaultPeriod.Microseconds() / units.Microseconds());
    uint32_t count = readPeriod ? readPeriod(component, section, key, defaultCount) : defaultCount;
    if (count == 0)
        count = defaultCount;
    const Instant now = ClockOf(clock).Now();
    const TimeInterval delay =
        (firstRun && startIn != TimeInterval(INT64_MAX)) ? startIn : static_cast<long long>(count) * units;
    next = now + delay;
    firstRun = false;
}

TimeInterval PeriodicTask::WaitTime() const
{
    const Instant now = ClockOf(clock).Now();
    return next > now ? next - now : TimeInterval(0);
}

bool operator<(const PeriodicTask& a, const PeriodicTask& b)
{
    return b.next < a.next;
}

EventTaskBuilder::EventTaskBuilder(TaskScheduler& scheduler, const UnixPlatform::Event& event) : m_scheduler(scheduler)
{
    m_task.event = &event;
}

EventTaskBuilder& EventTaskBuilder::Name(const std::string& name)
{
    m_task.name = name;
    return *this;
}

EventTaskBuilder& EventTaskBuilder::ThreadCount(uint32_t count)
{
    m_task.threadCount = count;
    return *this;
}

void EventTaskBuilder::Run(const TaskFunction& function)
{
    m_task.function = function;
    m_scheduler.Add(m_task);
}

PeriodicTaskBuilder::PeriodicTaskBuilder(TaskScheduler& scheduler, const char* component, const char* section,
                                         const char* key)
    : m_scheduler(scheduler)
{
    m_task.component = component ? component : "";
    m_task.section = section ? section : "";
    m_task.key = key ? key : "";
    m_task.readPeriod = scheduler.Hooks().readPeriod;
    m_task.clock = scheduler.Hooks().clock;
}

PeriodicTaskBuilder& PeriodicTaskBuilder::Units(TimeInterval units)
{
    m_task.units = units;
    return *this;
}

PeriodicTaskBuilder& PeriodicTaskBuilder::Default(TimeInterval period)
{
    m_task.defaultPeriod = period;
    return *this;
}

PeriodicTaskBuilder& PeriodicTaskBuilder::Name(const std::string& name)
{
    m_task.name = name;
    return *this;
}

PeriodicTaskBuilder& PeriodicTaskBuilder::StartIn(TimeInterval delay)
{
    m_task.startIn = delay;
    return *this;
}

void PeriodicTaskBuilder::Run(const TaskFunction& function)
{
    if (m_task.units == TimeInterval(0))
        throw PeriodicTaskWithoutUnits();
    m_task.function = function;
    m_task.UpdateNextExecution();
    m_scheduler.Add(m_task);
}

TaskScheduler::TaskScheduler(TaskSchedulerHooks hooks) : m_hooks(std::move(hooks)) {}

TaskScheduler::~TaskScheduler()
{
    try {
        Stop();
    } catch (...) {
        // A destructor cannot report a failed join.
    }
}

EventTaskBuilder TaskScheduler::Whenever(const UnixPlatform::Event& event)
{
    return EventTaskBuilder(*this, event);
}

PeriodicTaskBuilder TaskScheduler::Every(const char* component, const char* section, const char* key)
{
    return PeriodicTaskBuilder(*this, component, section, key);
}

void TaskScheduler::Add(const EventTask& task)
{
    m_eventTasks.push_back(task);
}

void TaskScheduler::Add(const PeriodicTask& task)
{
    m_periodicTasks.push(task);
}

void TaskScheduler::Start()
{
    m_stop.ResetEvent();
    for (size_t task = 0; task < m_eventTasks.size(); ++task) {
        for (uint32_t index = 1; index <= m_eventTasks[task].threadCount; ++index)
            CreateThread(m_threads, [this, task, index] { EventTaskThread(task, index); });
    }
    if (!m_periodicTasks.empty())
        CreateThread(m_threads, [this] { PeriodicTaskThread(); });
}

void TaskScheduler::Stop()
{
    m_stop.SetEvent();
    m_threads.JoinAll();
}

void TaskScheduler::EventTaskThread(size_t taskIndex, uint32_t index)
{
    const EventTask& task = m_eventTasks[taskIndex];
    const std::string name = task.threadCount == 1 ? task.name : task.name + std::to_string(index);
    SetThreadName(name.c_str());
    for (;;) {
        const UnixPlatform::Event* fired = UnixPlatform::WaitForTwoEvents(m_stop, *task.event, TimeInterval(INT64_MAX));
        if (fired != task.event)
            return;
        Run(task.function, task.name);
    }
}

void TaskScheduler::PeriodicTaskThread()
{
    SetThreadName("PeriodicTasks");
    const TaskClock& clock = ClockOf(m_hooks.clock);
    for (;;) {
        PeriodicTask task = m_periodicTasks.top();
        m_periodicTasks.pop();
        if (clock.WaitForStop(m_stop, task.WaitTime()))
            return;
        Run(task.function, task.name);
        task.UpdateNextExecution();
        m_periodicTasks.push(task);
    }
}

void TaskScheduler::Run(const TaskFunction& function, const std::string& name)
{
    try {
        function(m_stop);
    } catch (...) {
        if (m_hooks.reportFailure) {
            try {
                m_hooks.reportFailure(name);
            } catch (...) {
                // A failing report must not end the task's thread.
            }
        }
    }
}
