/*
 * Wraps one epoll descriptor, owned from constructor to destructor: registrations go in with a
 * key, and Wait copies what the kernel reports into a member vector handed out by reference, so a
 * result holds only until the next Wait.
 */
#include "platform/EventPoll.h"

#include <errno.h>
#include <unistd.h>

namespace UnixPlatform {

EventPoll::EventPoll() : m_descriptor(::epoll_create1(EPOLL_CLOEXEC))
{
    if (m_descriptor < 0) throw EventPollError(errno);
}

EventPoll::~EventPoll() { ::close(m_descriptor); }

void EventPoll::Add(int descriptor, uint32_t events, uint64_t key)
{
    epoll_event e{};
    e.events = events;
    e.data.u64 = key;
    if (::epoll_ctl(m_descriptor, EPOLL_CTL_ADD, descriptor, &e) != 0) throw EventPollError(errno);
}

void EventPoll::Change(int descriptor, uint32_t events, uint64_t key)
{
    // EPOLL_CTL_MOD replaces both mask and key, so the caller passes the complete new interest,
    // not a difference.
    epoll_event e{};
    e.events = events;
    e.data.u64 = key;
    if (::epoll_ctl(m_descriptor, EPOLL_CTL_MOD, descriptor, &e) != 0) throw EventPollError(errno);
}

void EventPoll::Remove(int descriptor) noexcept
{
    epoll_event e{};
    (void)::epoll_ctl(m_descriptor, EPOLL_CTL_DEL, descriptor, &e);
}

const std::vector<EventPoll::Ready>& EventPoll::Wait(int timeoutMs, std::size_t capacity)
{
    // The buffer only grows; capacity, which epoll_wait requires to be above zero, still limits a
    // smaller later request.
    if (m_events.size() < capacity) m_events.resize(capacity);
    // Cleared before the wait, so an interrupted one returns an empty list.
    m_ready.clear();
    ++m_waits;
    const int n = ::epoll_wait(m_descriptor, m_events.data(), static_cast<int>(capacity), timeoutMs);
    if (n < 0) {
        if (errno == EINTR) return m_ready;
        throw EventPollError(errno);
    }
    for (int i = 0; i < n; ++i) m_ready.push_back({m_events[i].data.u64, m_events[i].events});
    return m_ready;
}

}  // namespace UnixPlatform
