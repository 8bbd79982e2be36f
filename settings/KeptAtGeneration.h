#pragma once

// KeptAtGeneration<T>: a value worked out from settings reads, kept for every thread while the settings store's
// trusted generation stands (see TrustedReadGeneration), so that work repeated at each request (several reads and
// what is built from them) is done once per generation. A read in a scope the store's examination no longer
// backs, or outside any scope, is made anew and leaves what is kept alone: another thread may still be answered
// from it. What was read while the generation changed under it is not kept.

#include <cstdint>
#include <mutex>
#include <utility>

#include "settings/RegistrySimulator.h"

template <class T>
class KeptAtGeneration {
public:
    // The kept value when it was read at the generation the calling thread's scope trusts; else read()'s result,
    // kept when keep(result) holds (a value that must be looked up at each use is not).
    template <class Read>
    T Get(Read&& read) const
    {
        return Get(std::forward<Read>(read), [](const T&) { return true; });
    }

    template <class Read, class Keep>
    T Get(Read&& read, Keep&& keep) const
    {
        // The scope's first read would examine the files: examined here, a value kept at the generation found
        // is answered without that read too.
        const uint64_t generation = ExaminedReadGeneration();
        if (generation != 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_generation == generation) return m_value;
        }
        T value = read();
        if (generation == 0) return value;
        const uint64_t answeredAt = TrustedReadGeneration();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (answeredAt == generation && keep(value)) {
            m_generation = answeredAt;
            m_value = value;
        } else {
            m_generation = 0;
        }
        return value;
    }

private:
    mutable std::mutex m_mutex;
    mutable uint64_t m_generation = 0;  // 0: nothing kept
    mutable T m_value{};
};
