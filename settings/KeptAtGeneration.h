#pragma once

// KeptAtGeneration<T>: a value worked out from settings reads, hung off the settings snapshot it was read from
// (settings/SettingsSnapshot.h): kept for every thread while the snapshot the calling thread reads has the same
// generation, so that work repeated at each request (several reads and what is built from them) is done once per
// snapshot. Outside a read scope nothing is kept: every call reads. What was read while another snapshot was
// published under it is not kept.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "settings/RegistrySimulator.h"
#include "settings/SettingsSnapshot.h"

template <class T>
class KeptAtGeneration {
public:
    // The value kept at the generation of the snapshot the calling thread reads; else read()'s result, kept when
    // keep(result) holds (a value that must be looked up at each use is not).
    template <class Read>
    T Get(Read&& read) const
    {
        return Get(std::forward<Read>(read), [](const T&) { return true; });
    }

    template <class Read, class Keep>
    T Get(Read&& read, Keep&& keep) const
    {
        // Outside a scope every read looks at the files anew: nothing is kept, nor what is kept given.
        if (!InSettingsReadScope()) return read();
        std::shared_ptr<const SettingsSnapshot> unused;
        const uint64_t generation = CurrentSettings(unused).Generation();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (generation != 0 && m_generation == generation) return m_value;
        }
        T value = read();
        const uint64_t answeredAt = CurrentSettings(unused).Generation();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (generation != 0 && answeredAt == generation && keep(value)) {
            m_generation = generation;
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
