#include "plugins/PeerAttemptLimit.h"

#include <algorithm>

void PeerAttemptLimit::Forget(std::deque<TimeMark>& attempts, TimeMark now) const
{
    while (!attempts.empty() && (now - attempts.front()).Microseconds() >= cWindowMicroseconds) attempts.pop_front();
}

bool PeerAttemptLimit::Allows(const IPAddressUnified& peer, TimeMark now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return AllowsLocked(peer, now);
}

void PeerAttemptLimit::Record(const IPAddressUnified& peer, TimeMark now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    RecordLocked(peer, now);
}

bool PeerAttemptLimit::AllowsLocked(const IPAddressUnified& peer, TimeMark now)
{
    const auto found = m_attempts.find(peer);
    if (found == m_attempts.end()) return true;
    Forget(found->second, now);
    if (found->second.empty()) {
        m_attempts.erase(found);
        return true;
    }
    return found->second.size() < cMaxAttempts;
}

void PeerAttemptLimit::RecordLocked(const IPAddressUnified& peer, TimeMark now)
{
    auto found = m_attempts.find(peer);
    if (found == m_attempts.end()) {
        if (m_attempts.size() >= cMaxPeers) {
            // The address whose last attempt is oldest.
            auto stalest = std::min_element(m_attempts.begin(), m_attempts.end(), [](const auto& a, const auto& b) {
                return a.second.back() < b.second.back();
            });
            m_attempts.erase(stalest);
        }
        found = m_attempts.emplace(peer, std::deque<TimeMark>()).first;
    }
    Forget(found->second, now);
    found->second.push_back(now);
}

bool PeerAttemptLimit::Admit(const IPAddressUnified& peer, TimeMark now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!AllowsLocked(peer, now)) return false;
    RecordLocked(peer, now);
    return true;
}
