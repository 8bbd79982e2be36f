#include "http/server/loop/ServerWakeUp.h"

#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "http/server/loop/Sockets.h"

namespace {

void Add(int32_t descriptor)
{
    const uint64_t one = 1;
    // EAGAIN only when the counter is full, and then the descriptor is readable already.
    while (::write(descriptor, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

}  // namespace

ServerWakeUp::ServerWakeUp() : m_descriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_stop(-1)
{
    if (m_descriptor < 0) Sockets::ThrowSocketError(errno);
    m_stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_stop < 0) {
        const int error = errno;
        ::close(m_descriptor);
        Sockets::ThrowSocketError(error);
    }
}

ServerWakeUp::~ServerWakeUp()
{
    ::close(m_stop);
    ::close(m_descriptor);
}

void ServerWakeUp::Signal() const
{
    // Acquire and release: the work queued before a signal that writes nothing is seen by the drain that
    // clears the flag after it.
    if (m_signalled.exchange(true, std::memory_order_acq_rel)) return;
    Add(m_descriptor);
    m_writes.fetch_add(1, std::memory_order_relaxed);
}

void ServerWakeUp::SignalStop() const { Add(m_stop); }

void ServerWakeUp::Drain() const
{
    uint64_t count = 0;
    while (::read(m_descriptor, &count, sizeof count) < 0 && errno == EINTR) {
    }
    // After the read: a signal from here on writes again, and one before found the flag set while its write
    // was still unread or the loop had yet to look at the queues.
    m_signalled.exchange(false, std::memory_order_acq_rel);
}
