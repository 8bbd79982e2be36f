#include "plugins/FailedPasswordThrottle.h"

#include <algorithm>

void FailedPasswordThrottle::Forget(std::deque<TimeMark>& failures, TimeMark now) const
{
    while (!failures.empty() && (now - failures.front()).Microseconds() >= cWindowMicroseconds) failures.pop_front();
}

bool FailedPasswordThrottle::Allows(const IPAddressUnified& peer, TimeMark now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_failures.find(peer);
    if (found == m_failures.end()) return true;
    Forget(found->second, now);
    if (found->second.empty()) {
        m_failures.erase(found);
        return true;
    }
    return found->second.size() < cMaxFailures;
}

void FailedPasswordThrottle::RecordFailure(const IPAddressUnified& peer, TimeMark now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_failures.find(peer);
    if (found == m_failures.end()) {
        if (m_failures.size() >= cMaxPeers) {
            // The address whose last failure is oldest.
            auto stalest = std::min_element(m_failures.begin(), m_failures.end(), [](const auto& a, const auto& b) {
                return a.second.back() < b.second.back();
            });
            m_failures.erase(stalest);
        }
        found = m_failures.emplace(peer, std::deque<TimeMark>()).first;
    }
    Forget(found->second, now);
    found->second.push_back(now);
}
