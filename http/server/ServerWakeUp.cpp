#include "http/server/ServerWakeUp.h"

#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "http/server/Sockets.h"

ServerWakeUp::ServerWakeUp() : m_descriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_descriptor < 0) Sockets::ThrowSocketError(errno);
}

ServerWakeUp::~ServerWakeUp() { ::close(m_descriptor); }

void ServerWakeUp::Signal() const
{
    const uint64_t one = 1;
    // EAGAIN only when the counter is full, and then the loop is woken already.
    while (::write(m_descriptor, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void ServerWakeUp::Drain() const
{
    uint64_t count = 0;
    while (::read(m_descriptor, &count, sizeof count) < 0 && errno == EINTR) {
    }
}
