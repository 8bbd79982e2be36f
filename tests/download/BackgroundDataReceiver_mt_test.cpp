// The block hand-over to worker threads: every byte reaches each target once and in order, whatever the
// pieces; a failing target's error reaches the caller and that target gets nothing more; a stream dropped
// without its end still passes on what it received; the receiver can be started again; a stream shorter than a
// block is passed on by the caller's own thread.

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "download/BackgroundDataReceiver.h"

namespace {

class Recorder : public DataReceiver {
public:
    using DataReceiver::Receive;
    void Start() override
    {
        startedOn = std::this_thread::get_id();
        bytes.clear();
        ended = false;
    }
    void Receive(ConstData data) override
    {
        if (failAfter != std::string::npos && bytes.size() >= failAfter)
            throw std::runtime_error("disk full");
        bytes.append(data.Chars(), data.Length());
        receivedOn.insert(std::this_thread::get_id());
    }
    void ReceiveEnd() override
    {
        endedOn = std::this_thread::get_id();
        ended = true;
    }

    std::string bytes;
    bool ended = false;
    size_t failAfter = std::string::npos;
    std::set<std::thread::id> receivedOn;
    std::thread::id startedOn;
    std::thread::id endedOn;
};

std::string Stream(size_t length)
{
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>((i * 7919 + i / 251) % 256);
    return text;
}

void Feed(DataReceiver& receiver, const std::string& text, size_t piece)
{
    for (size_t at = 0; at < text.size(); at += piece) {
        const size_t n = std::min(piece, text.size() - at);
        receiver.Receive(ConstData(text.data() + at, text.data() + at + n));
    }
}

}  // namespace

TEST(BackgroundDataReceiverTest, EveryByteReachesBothTargetsInOrder)
{
    // Pieces smaller than, equal to and larger than a block, and a stream that is not a whole number of blocks.
    for (const size_t piece : {1u, 97u, 256u, 1000u, 5000u}) {
        Recorder first, second;
        BackgroundDataReceiver writer(256);
        const std::string text = Stream(256 * 9 + 41);
        writer(first, second).Start();
        Feed(writer, text, piece);
        writer.ReceiveEnd();
        EXPECT_EQ(first.bytes, text) << piece;
        EXPECT_EQ(second.bytes, text) << piece;
        EXPECT_TRUE(first.ended && second.ended);
        EXPECT_EQ(first.startedOn, std::this_thread::get_id());
        EXPECT_EQ(second.endedOn, std::this_thread::get_id());
    }
}

TEST(BackgroundDataReceiverTest, StartedAgainForTheNextStreamAndEmptyStreams)
{
    Recorder target;
    BackgroundDataReceiver writer(64);
    writer(target).Start();
    writer.ReceiveEnd();
    EXPECT_TRUE(target.ended);
    EXPECT_EQ(target.bytes, "");
    const std::string text = Stream(1000);
    writer.Start();
    Feed(writer, text, 33);
    writer.ReceiveEnd();
    EXPECT_EQ(target.bytes, text);
}

TEST(BackgroundDataReceiverTest, FailureReachesTheCallerAndStopsThatTargetOnly)
{
    Recorder failing, healthy;
    failing.failAfter = 128;
    const std::string text = Stream(64 * 20);
    {
        BackgroundDataReceiver writer(64);
        writer(failing, healthy).Start();
        // Thrown at a later hand-over or at the end, never lost.
        EXPECT_THROW(
            {
                Feed(writer, text, 10);
                writer.ReceiveEnd();
            },
            std::runtime_error);
    }
    EXPECT_EQ(failing.bytes, text.substr(0, 128));
    EXPECT_FALSE(failing.ended);
    // The other target had at least every block up to the failure.
    EXPECT_EQ(healthy.bytes, text.substr(0, healthy.bytes.size()));
    EXPECT_GE(healthy.bytes.size(), 192u);
}

TEST(BackgroundDataReceiverTest, DroppedStreamStillPassesOnWhatArrived)
{
    Recorder target;
    const std::string text = Stream(64 * 5 + 17);
    {
        BackgroundDataReceiver writer(64);
        writer(target).Start();
        Feed(writer, text, 50);
    }
    EXPECT_EQ(target.bytes, text);
    EXPECT_FALSE(target.ended);
}

TEST(BackgroundDataReceiverTest, AStreamShorterThanABlockIsPassedOnByTheCallersThread)
{
    const std::thread::id here = std::this_thread::get_id();
    struct Case {
        size_t length;
        bool end;         // ended, or dropped without its end
        size_t failAfter; // of the first target
    };
    for (const Case& c : {Case{255, true, std::string::npos}, Case{1, true, std::string::npos},
                          Case{200, false, std::string::npos}, Case{200, true, 0}}) {
        Recorder first, second;
        first.failAfter = c.failAfter;
        const std::string text = Stream(c.length);
        bool threw = false;
        {
            BackgroundDataReceiver writer(256);
            writer(first, second).Start();
            Feed(writer, text, 7);
            if (c.end) {
                try {
                    writer.ReceiveEnd();
                } catch (const std::runtime_error&) {
                    threw = true;
                }
            }
        }
        const bool fails = c.failAfter != std::string::npos;
        EXPECT_EQ(threw, fails) << c.length;
        EXPECT_EQ(first.bytes, fails ? std::string() : text) << c.length;
        EXPECT_EQ(second.bytes, text) << c.length;
        EXPECT_EQ(second.ended, c.end && !fails) << c.length;
        // Handed over once, whole, by this thread: no worker ever ran.
        EXPECT_EQ(second.receivedOn, std::set<std::thread::id>{here}) << c.length;
    }
    // One byte more than a block: the workers take the blocks.
    Recorder target;
    BackgroundDataReceiver writer(256);
    writer(target).Start();
    Feed(writer, Stream(257), 7);
    writer.ReceiveEnd();
    EXPECT_EQ(target.bytes, Stream(257));
    EXPECT_EQ(target.receivedOn.count(here), 0u);
}
