#pragma once

// UnixPlatform::Event: a manual-reset event. SetEvent wakes every waiter and the event stays set until
// ResetEvent: waking never resets it; the code that consumes what the event announces does. A thread waits
// for one, two or three events at once with a time-out; a wait allocates nothing (its signal and links
// live on the waiter's stack and are linked into the events' lists).
//
// Lock order: an event's guard, then a waiter's signal mutex (only SetEvent takes both). Deadlines are on
// the monotonic clock. A time-out of 4,294,967,295,000 microseconds or more (the forever interval
// 0x7FFFFFFFFFFFFFFF included) waits without a deadline.

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "core/DebuggableException.h"
#include "platform/Mutex.h"
#include "text/time/TimeInterval.h"

namespace UnixPlatform {

class Event;
class EventSignal;

// A failing pthread call of an event wait; carries the pthread result.
class EventError : public DebuggableException {
public:
    explicit EventError(int32_t code) : m_code(code) {}
    int32_t Code() const { return m_code; }

private:
    int32_t m_code;
};

// Thrown by Event::AddSignal for an event that is already set; only the waits catch it.
class AlreadySignaled : public DebuggableException {
public:
    explicit AlreadySignaled(const Event* event) : m_event(event) {}
    const Event* GetEvent() const { return m_event; }

private:
    const Event* m_event;
};

// The wait-side half of one waiting call: fired records the event that ended the wait.
class EventSignal {
public:
    EventSignal();
    ~EventSignal();
    EventSignal(const EventSignal&) = delete;
    EventSignal& operator=(const EventSignal&) = delete;

    // Records the event (a later fire overwrites an earlier one) and wakes the waiter.
    void Fire(const Event& event);
    // The event that fired this signal, or null when the time-out passed first.
    const Event* WaitOnSignal(TimeInterval timeout);

private:
    pthread_mutex_t m_mutex;
    pthread_cond_t m_condition;
    const Event* m_fired;
};

// One event waited on: registers itself with the event when built, unregisters when destroyed.
class EventLink {
public:
    // Throws AlreadySignaled (and is then not registered) when the event is set.
    EventLink(const Event& event, EventSignal& signal);
    ~EventLink();
    EventLink(const EventLink&) = delete;
    EventLink& operator=(const EventLink&) = delete;

private:
    friend class Event;

    EventLink* m_previous;
    EventLink* m_next;
    EventSignal* m_signal;
    const Event* m_event;
};

class Event {
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Sets the event and fires every registered waiter, in registration order.
    void SetEvent();
    void ResetEvent();
    bool IsSet() const;

    // Registration of waiters; waits on a const event register with it, so these are const.
    void AddSignal(EventLink& link) const;
    void RemoveSignal(EventLink& link) const;

private:
    mutable Mutex m_guard;  // guards the list and the state
    mutable EventLink* m_first;
    mutable EventLink* m_last;
    // Changed under the guard; IsSet reads it without while it is unset: every request checks its stop event, often.
    std::atomic<bool> m_set;
};

void SetEvent(Event& event);
void ResetEvent(Event& event);
// No native handle stands behind an event here.
void* GetEvent(Event& event);

// Whether a wait with this time-out has a deadline: false from 4,294,967,295,000 microseconds (0xFFFFFFFF
// whole milliseconds) on, the forever interval included.
bool WaitHasDeadline(TimeInterval timeout);

// True when the event was set before the time-out passed.
bool WaitForSingleEvent(const Event& event, TimeInterval timeout);
// The event that ended the wait, null on time-out. When several are set before the wait begins, the
// earliest in argument order is returned.
const Event* WaitForTwoEvents(const Event& a, const Event& b, TimeInterval timeout);
const Event* WaitForThreeEvents(const Event& a, const Event& b, const Event& c, TimeInterval timeout);

}  // namespace UnixPlatform
