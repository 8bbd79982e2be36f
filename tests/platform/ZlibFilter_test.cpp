#include "platform/ZlibFilter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/StartReceiveAndEnd.h"
#include "core/StringReceiver.h"

namespace {

ConstData D(const std::string& s) { return ConstData(s.data(), s.data() + s.size()); }

std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

// Half random, half runs of text, so that the deflater emits long matches as well as literals.
std::string MixedBytes(size_t n)
{
    std::string s = RandomBytes(n / 2, 7);
    while (s.size() < n)
        s += "relay relay relay 0000000000000000000000";
    s.resize(n);
    return s;
}

// Receives pieces and remembers them, so a test can see Start and ReceiveEnd.
class Recorder : public DataReceiver {
public:
    using DataReceiver::Receive;
    void Start() override { ++starts; }
    void Receive(ConstData d) override { bytes.append(d.Chars(), d.Length()); }
    void ReceiveEnd() override { ++ends; }
    std::string bytes;
    int starts = 0;
    int ends = 0;
};

TEST(ZlibFilter, RoundTripsInBothFramings)
{
    const std::vector<std::string> inputs = {std::string(), std::string("x"), MixedBytes(1 << 20),
                                             RandomBytes(1 << 20, 3), std::string(1 << 20, '\0')};
    for (const std::string& input : inputs) {
        const std::string z = Compress(D(input));
        EXPECT_EQ(Decompress(D(z)), input) << input.size();
        ASSERT_GE(z.size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>(z[0]), 0x78);

        const std::string gz = CompressGzip(D(input));
        ASSERT_GE(gz.size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1F);
        EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8B);
        EXPECT_EQ(DecompressGzip(D(gz)), input) << input.size();
    }
}

TEST(ZlibFilter, WrongFramingAndCorruptDataThrow)
{
    const std::string input = MixedBytes(5000);
    EXPECT_THROW(Decompress(D(CompressGzip(D(input)))), ZlibException);
    EXPECT_THROW(DecompressGzip(D(Compress(D(input)))), ZlibException);
    EXPECT_THROW(Decompress(D(std::string("not compressed at all"))), ZlibException);
    // Nothing at all is not a stream either.
    EXPECT_THROW(Decompress(ConstData()), ZlibException);
}

TEST(ZlibFilter, ActionsOutsideTheTableDeflateWithGzipFraming)
{
    ZlibFilter filter(static_cast<ZlibFilter::ZlibAction>(17));
    EXPECT_EQ(filter.Action(), ZlibFilter::deflateGzip);
    const std::string gz = ApplyFilter(D(std::string("abc")), filter);
    EXPECT_EQ(DecompressGzip(D(gz)), "abc");
}

TEST(ZlibFilter, ExceptionTextCarriesZlibsMessageAndTheTypeName)
{
    // zlib header, then a final stored block whose length and its complement disagree.
    const std::string bad("\x78\x01\x01\x05\x00\x00\x00", 7);
    try {
        Decompress(D(bad));
        FAIL() << "no exception";
    } catch (const ZlibException& e) {
        EXPECT_EQ(e.Message(), "invalid stored block lengths");
        const std::string first = e.what();
        EXPECT_EQ(first, "invalid stored block lengths (ZlibException)");
        EXPECT_EQ(std::string(e.what()), first);
        const UStringRef<UTF8> u = e.uwhat();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(u.begin()), u.SizeInUnits()), first);
    }
    const ZlibException plain(nullptr);
    EXPECT_EQ(std::string(plain.what()), "ZlibException");
}

TEST(ZlibDataMaker, InflatesByteByByteAndIgnoresTrailingJunk)
{
    const std::string input = MixedBytes(20000);
    const std::string z = Compress(D(input)) + "trailing junk that is not zlib";
    Recorder out;
    ZlibDecompressingDataMaker maker;
    DataReceiver& in = maker(out);
    in.Start();
    for (char c : z)
        in.Receive(ConstData(&c, &c + 1));
    in.ReceiveEnd();
    EXPECT_EQ(out.bytes, input);
    EXPECT_EQ(out.starts, 1);
    EXPECT_EQ(out.ends, 1);

    // The whole-buffer form drops the junk too instead of stalling on it.
    EXPECT_EQ(Decompress(D(z)), input);
}

TEST(ZlibDataMaker, DeflatesIntoTheNextReceiver)
{
    const std::string input = MixedBytes(300000);
    Recorder out;
    ZlibCompressingDataMaker maker;
    DataReceiver& in = maker(out);
    in.Start();
    in.Receive(D(input));
    in.ReceiveEnd();
    EXPECT_EQ(Decompress(D(out.bytes)), input);
}

TEST(ZlibDataMaker, TruncatedStreamThrowsAtReceiveEnd)
{
    const std::string input = MixedBytes(40000);
    for (ZlibFilter::ZlibAction action : {ZlibFilter::inflateZlib, ZlibFilter::inflateGzip}) {
        const std::string whole = action == ZlibFilter::inflateZlib ? Compress(D(input)) : CompressGzip(D(input));
        const std::string half = whole.substr(0, whole.size() / 2);
        Recorder out;
        ZlibDataMaker maker(action);
        DataReceiver& in = maker(out);
        in.Start();
        EXPECT_NO_THROW(in.Receive(D(half)));
        EXPECT_THROW(in.ReceiveEnd(), ZlibException);
        EXPECT_EQ(out.ends, 0);
        // Everything before the cut arrived.
        EXPECT_EQ(out.bytes, input.substr(0, out.bytes.size()));
        EXPECT_FALSE(out.bytes.empty());
    }
    // A stream cut short by only its last byte is still incomplete.
    const std::string z = Compress(D(input));
    EXPECT_THROW(Decompress(ConstData(z.data(), z.size() - 1)), ZlibException);
}

TEST(ZlibFilter, FilterStepsReportProgressThroughTheCursors)
{
    const std::string input = MixedBytes(10000);
    ZlibCompressor compressor;
    ConstBuffer in(D(input));
    std::string produced;
    unsigned char room[100];
    while (!in.AtEnd()) {
        Buffer out(room, room + sizeof room);
        compressor(in, out);
        produced.append(reinterpret_cast<char*>(room), out.position - room);
    }
    EXPECT_FALSE(compressor.Flushed());
    while (!compressor.Flushed()) {
        Buffer out(room, room + sizeof room);
        compressor.Flush(out);
        produced.append(reinterpret_cast<char*>(room), out.position - room);
    }
    EXPECT_EQ(Decompress(D(produced)), input);
}

TEST(ZlibFilter, EstimateHeapSizeIsTheReservedCapacity)
{
    std::string s;
    s.reserve(5000);
    EXPECT_EQ(EstimateHeapSize(s), s.capacity());
    EXPECT_GE(EstimateHeapSize(s), 5000u);
}

}  // namespace
