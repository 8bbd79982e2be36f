/*
 * Trims the allocator's free memory once the process has calmed down after a busy period. The
 * scheduled task passes the period's length to Run, which compares the CPU time used since the
 * last run with a share of that length. The busy flag carries over between runs, so an idle relay
 * is trimmed once and then left alone.
 */
#include "relay/program/MemoryGiveBack.h"

#include <malloc.h>
#include <sys/resource.h>

#include "settings/ConfigurationNumber.h"

namespace {

constexpr uint32_t cDefaultSeconds = 5;

int64_t ProcessCPUMicroseconds()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    const auto micro = [](const timeval& t) { return int64_t(t.tv_sec) * 1000000 + t.tv_usec; };
    return micro(usage.ru_utime) + micro(usage.ru_stime);
}

}  // namespace

MemoryGiveBack::MemoryGiveBack() : MemoryGiveBack(&ProcessCPUMicroseconds, [] { ::malloc_trim(0); }) {}

MemoryGiveBack::MemoryGiveBack(CPUClock cpu, Trim trim)
    : m_cpu(std::move(cpu)), m_trim(std::move(trim)), m_lastCPU(m_cpu())
{
}

void MemoryGiveBack::ScheduleTasks(TaskScheduler& scheduler)
{
    scheduler.Every("KIVRelay", "MemoryGiveBack", "IntervalSeconds")
        .Units(TimeInterval::Second())
        .Default(int64_t(cDefaultSeconds) * TimeInterval::Second())
        .Name("MemoryGiveBack")
        .Run([this](const UnixPlatform::Event&) {
            // Read again at each run to give Run the period's length; a 0 would make the threshold
            // 0, and no period could count as quiet.
            const uint32_t seconds =
                ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("MemoryGiveBack"),
                                    U8("IntervalSeconds"), cDefaultSeconds)
                    .value;
            Run(int64_t(seconds == 0 ? cDefaultSeconds : seconds) * 1000000);
        });
}

bool MemoryGiveBack::Run(int64_t periodMicroseconds)
{
    const int64_t now = m_cpu();
    // For a 5 second period the limit is 100,000 microseconds of CPU time: 99,999 is quiet,
    // 100,000 is not.
    const bool quiet = (now - m_lastCPU) * 1000 < periodMicroseconds * cQuietPerMille;
    m_lastCPU = now;
    if (!quiet) {
        m_busySinceTrim = true;
        return false;
    }
    if (!m_busySinceTrim) return false;
    m_trim();
    m_busySinceTrim = false;
    // The trim's own work is not the next period's.
    m_lastCPU = m_cpu();
    return true;
}
