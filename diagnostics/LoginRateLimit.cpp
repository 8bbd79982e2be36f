#include "diagnostics/LoginRateLimit.h"

namespace {

constexpr int64_t cWindow = 60000000;

}  // namespace

bool LoginRateLimit::Admit(const std::string& peer)
{
    const TimeMark now = m_clock();
    std::lock_guard<std::mutex> hold(m_mutex);
    // Peers quiet for a minute are forgotten, so the map holds only the recent ones.
    for (auto it = m_posts.begin(); it != m_posts.end();) {
        while (!it->second.empty() && it->second.front().Microseconds() <= now.Microseconds() - cWindow)
            it->second.pop_front();
        it = it->second.empty() ? m_posts.erase(it) : std::next(it);
    }
    std::deque<TimeMark>& posts = m_posts[peer];
    if (posts.size() >= cPostsPerMinute) return false;
    posts.push_back(now);
    return true;
}
