#pragma once

// Target lines of download requests whose answer needed nothing but the line itself, remembered with that
// answer: a dynamic target found in the cache under a name right in its folder, whose row the known rows held.
// The same lines come from every client of an action, and such a line's answer stays what it was until a file
// of the cache may have gone (the index changed, the folder's watch reported a change, or no watch is kept) or a
// state row may have been deleted (the known rows' generation): each of those counts is part of a Stamp, read
// before the answers it stamps were found, and a line is answered from here only under the very stamp it was
// remembered with. Shards of the lines' hashes, each with its own lock and a bound on the bytes it keeps; a
// full shard starts again empty. A line longer than the usual is not kept: rows are made for any URL a client
// names, and a shard's bytes are better spent on many lines than on a few of the longest.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "download/HashedText.h"

class AnsweredTargetLines {
public:
    struct Stamp {
        uint64_t index = 0;   // the cache index's changes
        uint64_t folder = 0;  // the folder watch's turn
        uint64_t rows = 0;    // the known rows' generation
        uint32_t file = 0;    // the state file the rows were known in
        bool operator==(const Stamp& other) const
        {
            return index == other.index && folder == other.folder && rows == other.rows && file == other.file;
        }
        bool operator!=(const Stamp& other) const { return !(*this == other); }
        // Every count at least the other's: read later, or at the same time.
        bool NotBefore(const Stamp& other) const
        {
            return index >= other.index && folder >= other.folder && rows >= other.rows;
        }
    };

    // Appends the line's answer (a response line without its end) to out when it was remembered under now.
    bool Find(std::string_view line, const Stamp& now, std::string& out);
    // The line answered so under the stamp read before its answer was found.
    void Add(std::string_view line, std::string_view answer, const Stamp& stamp);

    // The lines answered from here so far (for the tests).
    uint64_t Hits() const;

    static constexpr std::size_t cLongestLine = 2048;
    static constexpr std::size_t cShards = 16;
    static constexpr std::size_t cMostBytesPerShard = 512 * 1024;  // the lines and answers kept

private:
    struct Shard {
        mutable std::mutex mutex;
        Stamp stamp;
        std::unordered_map<HashedText, std::string_view, HashedText::Hash> answers;
        std::deque<std::string> texts;  // each line followed by its answer; a deque's elements stay in place
        std::size_t bytes = 0;          // in texts
        uint64_t hits = 0;
    };
    // Under the shard's lock: false when its lines are of a stamp other than now; emptied (and given now) when
    // now is later.
    static bool Current(Shard& shard, const Stamp& now);
    static void Empty(Shard& shard);

    Shard m_shards[cShards];
};
