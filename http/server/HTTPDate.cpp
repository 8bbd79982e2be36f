#include "http/server/HTTPDate.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "text/time/TimeText.h"
#include "text/time/TimeZone.h"

namespace {

static_assert(std::is_trivially_copyable<HTTPDate>::value, "the kept date is copied as words");
constexpr std::size_t cWords = (sizeof(HTTPDate) + 7) / 8;

// The kept date behind a sequence count (odd while it is written), its bytes in atomic words: readers on any
// thread take a copy without a lock and try again when a write overlapped them; one writer at a time.
struct KeptDate {
    std::atomic<uint64_t> sequence{0};  // 0: nothing kept yet
    std::atomic<uint64_t> words[cWords] = {};
    std::mutex writing;
};
KeptDate g_kept;

template <class T>
bool Load(T& out)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const uint64_t before = g_kept.sequence.load(std::memory_order_acquire);
        if (before == 0) return false;
        if (before & 1) continue;
        uint64_t words[cWords];
        // Acquire loads: the second look at the count below cannot move before them.
        for (std::size_t i = 0; i < cWords; ++i) words[i] = g_kept.words[i].load(std::memory_order_acquire);
        if (g_kept.sequence.load(std::memory_order_relaxed) != before) continue;
        std::memcpy(static_cast<void*>(&out), words, sizeof out);
        return true;
    }
    return false;
}

template <class T>
void Store(const T& date)
{
    // Another writer at it: this date is left for a later reader to make.
    std::unique_lock<std::mutex> lock(g_kept.writing, std::try_to_lock);
    if (!lock.owns_lock()) return;
    uint64_t words[cWords] = {};
    std::memcpy(words, static_cast<const void*>(&date), sizeof date);
    const uint64_t sequence = g_kept.sequence.load(std::memory_order_relaxed);
    g_kept.sequence.store(sequence + 1, std::memory_order_relaxed);
    // Release stores: a reader that sees a new word sees the odd count before it.
    for (std::size_t i = 0; i < cWords; ++i) g_kept.words[i].store(words[i], std::memory_order_release);
    g_kept.sequence.store(sequence + 2, std::memory_order_release);
}

int64_t FloorSeconds(int64_t microseconds)
{
    return microseconds / 1000000 - (microseconds % 1000000 < 0 ? 1 : 0);
}

}  // namespace

HTTPDate HTTPDate::Of(Instant instant)
{
    const auto text = TimeToText(instant, TimeZone::GMT());  // "..., hh:mm:ss +0000"
    HTTPDate date;
    date.m_second = FloorSeconds(instant.Microseconds());
    date.m_size = static_cast<uint32_t>(text.Length());
    std::memcpy(date.m_text, text.CString(), date.m_size);
    std::memcpy(date.m_gmt, text.CString(), date.m_size - 5);
    std::memcpy(date.m_gmt + date.m_size - 5, "GMT", 3);
    return date;
}

HTTPDate HTTPDate::Now()
{
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    HTTPDate kept;
    if (Load(kept) && kept.m_second == now) return kept;
    const HTTPDate fresh = Of(Instant(now * 1000000));
    Store(fresh);
    return fresh;
}

void HTTPDate::Refresh() { static_cast<void>(Now()); }
