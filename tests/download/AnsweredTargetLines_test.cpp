// The remembered answers of target lines: answered only under the stamp they were remembered with.

#include <gtest/gtest.h>

#include <string>

#include "download/AnsweredTargetLines.h"

namespace {

using Stamp = AnsweredTargetLines::Stamp;

// Checks when a remembered answer may be given again, using stamps built from four plain numbers
// and a lookup that returns one string for both outcomes. Each test adds answers under one stamp
// and asks under the same or another one; the order of these calls matters, because asking under a
// later stamp drops what was remembered before. The last test measures the limits on total size
// and line length.
Stamp StampOf(uint64_t index, uint64_t folder, uint64_t rows, uint32_t file)
{
    Stamp stamp;
    stamp.index = index;
    stamp.folder = folder;
    stamp.rows = rows;
    stamp.file = file;
    return stamp;
}

// Find appends to the string it is given, so the "<" put there first must survive: a hit reads
// "<answer", a miss "none".
std::string Found(AnsweredTargetLines& lines, const std::string& line, const Stamp& now)
{
    std::string out = "<";
    return lines.Find(line, now, out) ? out : std::string("none");
}

}  // namespace

TEST(AnsweredTargetLines, AnsweredUnderTheirOwnStampOnly)
{
    const Stamp first = StampOf(3, 5, 7, 1);
    const struct {
        const char* change;
        Stamp later;
    } changes[] = {
        {"the cache index changed", StampOf(4, 5, 7, 1)},
        {"the folder watch reported", StampOf(3, 6, 7, 1)},
        {"a row was deleted", StampOf(3, 5, 8, 1)},
        {"another state file", StampOf(3, 5, 7, 2)},
    };
    // A new object for each case, as the questions below change what it remembers and how many
    // hits it has counted.
    for (const auto& c : changes) {
        SCOPED_TRACE(c.change);
        AnsweredTargetLines lines;
        lines.Add("line a", "answer a", first);
        lines.Add("line b", "answer b", first);
        EXPECT_EQ(Found(lines, "line a", first), "<answer a");
        EXPECT_EQ(Found(lines, "line b", first), "<answer b");
        EXPECT_EQ(Found(lines, "line c", first), "none");
        EXPECT_EQ(Found(lines, "line a", c.later), "none");
        EXPECT_EQ(Found(lines, "line b", c.later), "none");
        // Once a later stamp was asked under, the earlier one's lines are gone, and an answer found under the
        // earlier stamp (before the change) is not kept.
        EXPECT_EQ(Found(lines, "line b", first), "none");
        lines.Add("line b", "answer b", first);
        EXPECT_EQ(Found(lines, "line b", c.later), "none");
        lines.Add("line b", "answer b again", c.later);
        EXPECT_EQ(Found(lines, "line b", c.later), "<answer b again");
        // The two lookups under the first stamp and the last one under the later stamp; misses are
        // not counted.
        EXPECT_EQ(lines.Hits(), 3u);
    }
}

TEST(AnsweredTargetLines, AnEarlierQuestionNeitherFindsNorForgetsLaterLines)
{
    AnsweredTargetLines lines;
    // Only the folder number differs, 1 against 2, and that is enough to order the stamps.
    const Stamp earlier = StampOf(1, 1, 1, 0), later = StampOf(1, 2, 1, 0);
    lines.Add("line", "answer", later);
    EXPECT_EQ(Found(lines, "line", earlier), "none");
    // Must not replace the answer that was stored under the later stamp.
    lines.Add("line", "stale answer", earlier);
    EXPECT_EQ(Found(lines, "line", later), "<answer");
}

TEST(AnsweredTargetLines, ManyLinesAreKeptWithinABoundAndLongOnesNotAtAll)
{
    AnsweredTargetLines lines;
    const Stamp stamp = StampOf(0, 0, 1, 0);
    // Lines and answers of 200 bytes each, ten times as many as the bound holds.
    const std::string pad(190, 'p');
    // A little less than the real size: 190 + 10 characters for the line and 6 more for its answer
    // make 406 bytes. The bound checked below therefore holds for any cache that counts at least
    // these bytes.
    constexpr std::size_t cEach = 400;
    const std::size_t count = 10 * AnsweredTargetLines::cShards * AnsweredTargetLines::cMostBytesPerShard / cEach;
    // Starting at 1000000000 keeps each number at ten digits, so the lines all have the same
    // length.
    const auto lineOf = [&](std::size_t i) { return pad + std::to_string(1000000000 + i); };
    for (std::size_t i = 0; i < count; ++i)
        lines.Add(lineOf(i), "answer" + lineOf(i), stamp);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string found = Found(lines, lineOf(i), stamp);
        if (found != "none") {
            EXPECT_EQ(found, "<answer" + lineOf(i));
            ++kept;
        }
    }
    // Without this check a cache that keeps nothing would pass as well.
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept * cEach, AnsweredTargetLines::cShards * AnsweredTargetLines::cMostBytesPerShard);

    // A line of exactly the greatest length is kept; one character more and it is not remembered.
    const std::string longest(AnsweredTargetLines::cLongestLine, 'l');
    lines.Add(longest, "kept", stamp);
    lines.Add(longest + "l", "not kept", stamp);
    EXPECT_EQ(Found(lines, longest, stamp), "<kept");
    EXPECT_EQ(Found(lines, longest + "l", stamp), "none");
}
