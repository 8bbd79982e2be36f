#pragma once

// At most a number of login posts per peer address in a sliding minute. It stands beside the lock-out: a post
// it refuses is not looked at, so it counts as no failure.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "text/time/TimeMark.h"

class LoginRateLimit {
public:
    using Clock = std::function<TimeMark()>;
    static constexpr uint32_t cPostsPerMinute = 10;

    explicit LoginRateLimit(Clock clock = &TimeMark::Now) : m_clock(std::move(clock)) {}

    // True, and the post counted, while the peer has made fewer than the limit in the last minute.
    bool Admit(const std::string& peer);

private:
    Clock m_clock;
    std::mutex m_mutex;
    std::map<std::string, std::deque<TimeMark>> m_posts;
};
