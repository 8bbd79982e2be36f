#include "download/ParentRetryDelay.h"

#include <algorithm>

void ParentRetryDelay::NoAnswer(Instant now)
{
    m_next = now + TimeInterval(m_delay);
    m_waiting = true;
    m_delay = std::min(m_delay * 2, cLongestMicroseconds);
}

void ParentRetryDelay::Asked(Instant now)
{
    m_next = now + TimeInterval(m_delay);
    m_waiting = true;
}

void ParentRetryDelay::Answered()
{
    m_delay = cFirstMicroseconds;
    m_waiting = false;
}

bool ParentRetryDelay::Due(Instant now) const
{
    if (!m_waiting)
        return true;
    return now >= m_next || now + TimeInterval(cLongestMicroseconds) < m_next;
}
