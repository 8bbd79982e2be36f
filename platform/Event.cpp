/*
 * Blocks a thread until one of up to three events is set or a time-out passes. A wait that has to
 * block builds one signal on its stack and links it into the list of each event; SetEvent walks
 * that list and fires the signals, which wakes the waiters through a condition variable. An
 * event's guard covers both its state and its list, so setting and registering cannot miss each
 * other. The links must be gone before the signal they point to.
 */
#include "platform/Event.h"

#include <cerrno>
#include <optional>

#include "platform/PthreadCalls.h"
#include "text/time/ConvertToTimeout.h"

namespace UnixPlatform {

namespace {

// At least 0xFFFFFFFF whole milliseconds means no deadline.
constexpr int64_t noDeadlineMilliseconds = 0xFFFFFFFFLL;

// Handed to ConvertToTimeout as its check. The code thrown is errno, not the result, unlike the
// pthread calls, whose result is itself the error.
void CheckClock(int result)
{
    if (result != 0)
        throw EventError(static_cast<int32_t>(errno));
}

class LockedEventGuard {
public:
    explicit LockedEventGuard(Mutex& guard) : m_held(WaitForMutex(guard)) {}
    LockedEventGuard(const LockedEventGuard&) = delete;
    LockedEventGuard& operator=(const LockedEventGuard&) = delete;

private:
    AutoMutexAquisition m_held;
};

template <int N>
const Event* WaitForEvents(const Event* const (&events)[N], TimeInterval timeout)
{
    // Polls (a zero time-out, or an event already set) are common on hot paths: answer them without
    // building a signal or unwinding AlreadySignaled.
    for (int i = 0; i < N; ++i) {
        if (events[i]->IsSet())
            return events[i];
    }
    if (timeout.Microseconds() <= 0)
        return nullptr;
    EventSignal signal;
    // Destroyed in reverse order, which unregisters the links last to first.
    std::optional<EventLink> links[N];
    for (int i = 0; i < N; ++i) {
        try {
            // An event set since the poll above makes AddSignal throw under the guard, so that set
            // is not missed.
            links[i].emplace(*events[i], signal);
        } catch (const AlreadySignaled& already) {
            // links[i] is still empty here; with i = 2 this resets link 1, then link 0.
            for (int j = i; j-- > 0;)
                links[j].reset();
            return already.GetEvent();
        }
    }
    const Event* fired = signal.WaitOnSignal(timeout);
    // RemoveSignal takes the event's guard, so this waits out a SetEvent still walking the list;
    // afterwards these events cannot fire the signal about to be destroyed.
    for (int j = N; j-- > 0;)
        links[j].reset();
    return fired;
}

}  // namespace

EventSignal::EventSignal() : m_fired(nullptr)
{
    ThrowError<EventError>(pthread_mutex_init(&m_mutex, nullptr));
    try {
        InitializeConditionVariable<EventError>(m_condition);
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the mutex is released
        // here.
        pthread_mutex_destroy(&m_mutex);
        throw;
    }
}

EventSignal::~EventSignal()
{
    pthread_cond_destroy(&m_condition);
    pthread_mutex_destroy(&m_mutex);
}

void EventSignal::Fire(const Event& event)
{
    LockedPthreadInternalMutex<EventError> locked(m_mutex);
    m_fired = &event;
    ThrowError<EventError>(pthread_cond_broadcast(&m_condition));
}

const Event* EventSignal::WaitOnSignal(TimeInterval timeout)
{
    LockedPthreadInternalMutex<EventError> locked(m_mutex);
    // An event may fire between registration and this lock; a broadcast with nobody waiting is not
    // remembered, but m_fired is.
    if (m_fired)
        return m_fired;
    // Computed once, before the loop, so spurious wake-ups do not lengthen the wait.
    const timespec deadline = ConvertToTimeout(timeout, CheckClock);
    const bool withDeadline = WaitHasDeadline(timeout);
    while (!m_fired) {
        const int result = withDeadline ? pthread_cond_timedwait(&m_condition, &m_mutex, &deadline)
                                        : pthread_cond_wait(&m_condition, &m_mutex);
        if (result == ETIMEDOUT)
            return nullptr;
        ThrowError<EventError>(result);
    }
    return m_fired;
}

EventLink::EventLink(const Event& event, EventSignal& signal)
    : m_previous(nullptr), m_next(nullptr), m_signal(&signal), m_event(&event)
{
    // Comes after the fields are set: once listed, the link may be fired through by another
    // thread. If this throws, the destructor does not run and nothing is unregistered.
    event.AddSignal(*this);
}

EventLink::~EventLink()
{
    m_event->RemoveSignal(*this);
}

Event::Event() : m_first(nullptr), m_last(nullptr), m_set(false) {}

Event::~Event()
{
    m_first = nullptr;
    m_last = nullptr;
}

void Event::SetEvent()
{
    LockedEventGuard locked(m_guard);
    m_set = true;
    for (EventLink* link = m_first; link; link = link->m_next)
        link->m_signal->Fire(*this);
}

void Event::ResetEvent()
{
    LockedEventGuard locked(m_guard);
    m_set = false;
}

bool Event::IsSet() const
{
    // Unset, the common answer, needs no lock. Set, the guard is taken: SetEvent may still be running, and a
    // waiter that returns may destroy the event at once.
    if (!m_set.load(std::memory_order_acquire)) return false;
    LockedEventGuard locked(m_guard);
    return m_set;
}

void Event::AddSignal(EventLink& link) const
{
    LockedEventGuard locked(m_guard);
    if (m_set)
        throw AlreadySignaled(this);
    link.m_previous = m_last;
    link.m_next = nullptr;
    if (m_last)
        m_last->m_next = &link;
    else
        m_first = &link;
    m_last = &link;
}

// A link with null neighbours that is neither first nor last leaves the list unchanged.
void Event::RemoveSignal(EventLink& link) const
{
    LockedEventGuard locked(m_guard);
    if (link.m_previous)
        link.m_previous->m_next = link.m_next;
    else if (m_first == &link)
        m_first = link.m_next;
    if (link.m_next)
        link.m_next->m_previous = link.m_previous;
    else if (m_last == &link)
        m_last = link.m_previous;
    link.m_previous = nullptr;
    link.m_next = nullptr;
}

bool WaitHasDeadline(TimeInterval timeout)
{
    // Whole milliseconds, rounded down: 4,294,967,294,999 microseconds give 4,294,967,294 and a
    // deadline; one microsecond more gives 4,294,967,295 and none.
    return timeout.Microseconds() / 1000 < noDeadlineMilliseconds;
}

void SetEvent(Event& event)
{
    event.SetEvent();
}

void ResetEvent(Event& event)
{
    event.ResetEvent();
}

void* GetEvent(Event&)
{
    return nullptr;
}

bool WaitForSingleEvent(const Event& event, TimeInterval timeout)
{
    const Event* const events[1] = {&event};
    return WaitForEvents(events, timeout) != nullptr;
}

const Event* WaitForTwoEvents(const Event& a, const Event& b, TimeInterval timeout)
{
    const Event* const events[2] = {&a, &b};
    return WaitForEvents(events, timeout);
}

const Event* WaitForThreeEvents(const Event& a, const Event& b, const Event& c, TimeInterval timeout)
{
    const Event* const events[3] = {&a, &b, &c};
    return WaitForEvents(events, timeout);
}

}  // namespace UnixPlatform
