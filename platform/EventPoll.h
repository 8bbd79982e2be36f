#pragma once

// EventPoll: the kernel's readiness queue (epoll) for a loop that watches many descriptors and sleeps until
// one of them is ready. A descriptor's interest is registered once and changed only when it changes, so a
// wait costs in proportion to the descriptors that are ready, not to those watched. Level-triggered: a
// descriptor left unread is reported again by the next wait.
//
// Each registration carries a key of the caller's choosing that comes back with its events; a caller that
// closes descriptors while it works through one wait's events gives every registration a fresh key, so that
// an event of a closed descriptor is never taken for one of a new descriptor with the same number.

#include <sys/epoll.h>

#include <cstdint>
#include <vector>

#include "core/DebuggableException.h"

namespace UnixPlatform {

// A failing epoll call; carries errno.
class EventPollError : public DebuggableException {
public:
    explicit EventPollError(int32_t error) : m_error(error) {}
    int32_t Error() const { return m_error; }

private:
    int32_t m_error;
};

class EventPoll {
public:
    EventPoll();
    ~EventPoll();
    EventPoll(const EventPoll&) = delete;
    EventPoll& operator=(const EventPoll&) = delete;

    // events: EPOLLIN, EPOLLOUT (error and hang-up are always reported).
    void Add(int descriptor, uint32_t events, uint64_t key);
    void Change(int descriptor, uint32_t events, uint64_t key);
    // Never throws: a descriptor closed already has left the queue with its last reference.
    void Remove(int descriptor) noexcept;

    struct Ready {
        uint64_t key;
        uint32_t events;
    };
    // Waits at most timeoutMs (negative: until something is ready) and returns what is ready, at most
    // capacity entries; an interrupted wait returns nothing.
    const std::vector<Ready>& Wait(int timeoutMs, std::size_t capacity = 1024);
    // The waits so far.
    uint64_t WaitCount() const { return m_waits; }

private:
    int m_descriptor;
    std::vector<epoll_event> m_events;
    std::vector<Ready> m_ready;
    uint64_t m_waits = 0;
};

}  // namespace UnixPlatform
