// The measuring side of pacing: the back-channel reader against the writer's own stream, the burst queue,
// the transit history and the rate arithmetic.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/StringReceiver.h"
#include "downloadplugins/ArrivalTimeMaker.h"
#include "downloadplugins/Bandwidth.h"
#include "downloadplugins/DataBurst.h"
#include "downloadplugins/TransitHistory.h"

namespace {

// One reported record with its arrival in microseconds, comparable so that whole vectors can be
// checked at once.
struct Report {
    uint64_t offset;
    uint64_t size;
    int64_t arrival;
    bool operator==(const Report& o) const { return offset == o.offset && size == o.size && arrival == o.arrival; }
};

class Recorder : public ArrivalTimeReceiver {
public:
    void Start() override { ++starts; }
    void ReceiveArrivalTime(uint64_t offset, uint64_t size, TimeInterval arrival) override
    {
        reports.push_back({offset, size, arrival.Microseconds()});
    }
    void ReceiveEnd() override { ++ends; }
    std::vector<Report> reports;
    int starts = 0;
    int ends = 0;
};

// Each pair is a size and an arrival in microseconds. Offsets are the running sum of the sizes:
// sizes 1000, 500, 24 start at 0, 1000, 1500. The result begins with the version byte, and the
// writer is never told of an end.
std::string Stream(const std::vector<std::pair<uint64_t, int64_t>>& records)
{
    std::string out;
    StringReceiver receiver(out);
    ArrivalTimeWriter writer;
    writer(receiver).Start();
    uint64_t offset = 0;
    for (const auto& r : records) {
        writer.ReceiveArrivalTime(offset, r.first, TimeInterval(r.second));
        offset += r.first;
    }
    return out;
}

// Sends the half-open range from..to; equal bounds send an empty piece, as the cuts at 0 and at
// the stream's size do.
void Feed(ArrivalTimeMaker& maker, const std::string& bytes, size_t from, size_t to)
{
    maker.Receive(ConstData(bytes.data() + from, bytes.data() + to));
}

TEST(ArrivalTimeMakerTest, RecordsSplitAtEveryByteReadAsWholeAndTimesUnwrap)
{
    // The third time, 500, is below the one before it, so the reader takes it as past a 32-bit
    // wrap: 4294967296 + 500 = 4294967796. The fourth keeps that base: 4294967296 + 900 =
    // 4294968196.
    const std::string stream = Stream({{1000, 10}, {500, 4294967000LL}, {24, 500}, {7, 900}});
    const std::vector<Report> expected = {
        {0, 1000, 10}, {1000, 500, 4294967000LL}, {1500, 24, 4294967796LL}, {1524, 7, 4294968196LL}};
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        Recorder recorder;
        ArrivalTimeMaker maker(&recorder);
        maker.Start();
        Feed(maker, stream, 0, cut);
        Feed(maker, stream, cut, stream.size());
        maker.ReceiveEnd();
        EXPECT_EQ(recorder.reports, expected) << "cut at " << cut;
        EXPECT_EQ(recorder.starts, 1);
        EXPECT_EQ(recorder.ends, 1);
    }
    Recorder bytewise;
    ArrivalTimeMaker maker(&bytewise);
    maker.Start();
    // Single bytes leave every record unfinished over several calls, which one cut cannot do. The
    // reports are complete without a ReceiveEnd.
    for (size_t i = 0; i < stream.size(); ++i) Feed(maker, stream, i, i + 1);
    EXPECT_EQ(bytewise.reports, expected);
}

TEST(ArrivalTimeMakerTest, OnlyVersionZeroIsRead)
{
    std::string stream = Stream({{8, 1}});
    Recorder versionOnly;
    ArrivalTimeMaker maker(&versionOnly);
    maker.Start();
    Feed(maker, stream, 0, 1);
    EXPECT_TRUE(versionOnly.reports.empty());

    stream[0] = 1;
    Recorder other;
    ArrivalTimeMaker ignoring(&other);
    ignoring.Start();
    Feed(ignoring, stream, 0, stream.size());
    // The refusal lasts: a well-formed version 0 stream fed afterwards to the same maker is
    // ignored too. The zero byte is built with a count because a "\0" literal would convert to an
    // empty string.
    Feed(ignoring, std::string(1, '\0') + stream.substr(1), 0, stream.size());
    EXPECT_TRUE(other.reports.empty());
}

TEST(DataBurstQueueTest, FindsTheBurstHoldingTheWholeRecord)
{
    DataBurstQueue queue(3);
    EXPECT_TRUE(queue.FindBurstContaining({0, 10, TimeInterval()}).IsEmpty());
    // Bursts start at 0, 100, 200 and 300, each 100 bytes long; with room for 3, the one at 0 is
    // gone after the fourth push.
    for (uint64_t i = 0; i < 4; ++i) queue.Push({i * 100, 100, TimeInterval(int64_t(i))});
    EXPECT_EQ(queue.Size(), 3u);  // the oldest dropped at capacity
    EXPECT_TRUE(queue.FindBurstContaining({400, 10, TimeInterval()}).IsEmpty());
    EXPECT_EQ(queue.Size(), 3u);  // past the end: nothing dropped
    EXPECT_TRUE(queue.FindBurstContaining({250, 100, TimeInterval()}).IsEmpty());  // straddles two
    EXPECT_EQ(queue.Size(), 2u);  // the burst ending at 200 is done with all the same
    // The record 300 to 399 fills the last burst exactly. The burst at 200 ends where the record
    // starts and is dropped, while the one found stays queued.
    const DataBurst found = queue.FindBurstContaining({300, 100, TimeInterval()});
    EXPECT_EQ(found.offset, 300u);
    EXPECT_EQ(found.time.Microseconds(), 3);
    EXPECT_EQ(queue.Size(), 1u);
}

TEST(TransitHistoryTest, RoundTripBoundAndLateness)
{
    TransitHistory history(64);
    EXPECT_EQ(history.RoundTripLatencyBound().Microseconds(), TransitHistory::cNoBound);
    // Outbound: sent at 1000 (ours), arrived at 5000 (theirs). Equal transit at the same arrival improves.
    EXPECT_EQ(history.RecordOutboundTransit(128, {TimeInterval(1000), TimeInterval(5000)}).Microseconds(), 0);
    EXPECT_TRUE(TransitHistory::Improves({TimeInterval(1000), TimeInterval(5000)}, {TimeInterval(1000), TimeInterval(5000)}));
    EXPECT_EQ(history.RoundTripLatencyBound().Microseconds(), TransitHistory::cNoBound);
    // The two clocks need not agree, so one direction's transit may be negative, here -3500 - 5000
    // = -8500. Only the sum of both directions cancels the clock difference, which is why the
    // bound stays at cNoBound until each has a record.
    EXPECT_EQ(history.RecordInboundTransit({TimeInterval(5000), TimeInterval(-3500)}).Microseconds(), 0);
    EXPECT_EQ(history.RoundTripLatencyBound().Microseconds(), 1);  // 4000 - 8500: never below 1 µs
    EXPECT_EQ(history.MinimumTransitBytes(), 128u);

    // The same prefix 300 µs slower is 300 late; a shorter prefix took the same bucket's best.
    EXPECT_EQ(history.RecordOutboundTransit(128, {TimeInterval(2000), TimeInterval(6300)}).Microseconds(), 300);
    // The transit is -2000 - 6300 = -8300, against the best of -8500: 200 late.
    EXPECT_EQ(history.RecordInboundTransit({TimeInterval(6300), TimeInterval(-2000)}).Microseconds(), 200);
    history.Clear();
    EXPECT_EQ(history.RoundTripLatencyBound().Microseconds(), TransitHistory::cNoBound);

    TransitHistory fast(64);
    // With clocks that agree, each way takes 10 µs and the bound is their plain sum, 20.
    fast.RecordOutboundTransit(64, {TimeInterval(0), TimeInterval(10)});
    fast.RecordInboundTransit({TimeInterval(10), TimeInterval(20)});
    EXPECT_EQ(fast.RoundTripLatencyBound().Microseconds(), 20);
}

TEST(BandwidthTest, ZeroRateAndZeroInterval)
{
    // A zero rate gives the longest interval that can be held instead of dividing by zero.
    EXPECT_EQ((uint64_t(1) / Bandwidth(0.0)).Microseconds(), INT64_MAX);
    // An empty interval counts as 1 µs, so 5 bytes give 5 per microsecond.
    EXPECT_EQ(Bandwidth(5, TimeInterval()).PerMicrosecond(), 5.0);
    EXPECT_EQ(Bandwidth::BytesPerSecond(1024).WholeBytesPerSecond(), 1024u);
    // 2000000 bytes a second are 2 per microsecond, so 1500 µs carry 3000 bytes; the division
    // below is the inverse.
    EXPECT_EQ(Bandwidth::BytesPerSecond(2000000) * TimeInterval(1500), 3000u);
    EXPECT_EQ((uint64_t(3000) / Bandwidth::BytesPerSecond(2000000)).Microseconds(), 1500);
}

}  // namespace
