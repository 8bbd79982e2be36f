/*
 * Checks that ReadAheadReader, which reads its source on a thread of its own, passes on the same
 * bytes in the same order, and the source's end or failure after them. PieceReader plays the
 * source and Drain the consumer. The source has to outlive the reader, since the thread may still
 * be using it until the reader is destroyed.
 */
#include "site/ReadAheadReader.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

std::string Content(size_t n)
{
    std::string s(n, '\0');
    uint64_t x = 88172645463325252ull;
    for (char& c : s) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x);
    }
    return s;
}

// Hands out its bytes in pieces of odd sizes, then fails (when told to) instead of ending.
class PieceReader : public DataReader {
public:
    PieceReader(const std::string& bytes, bool failAtEnd) : m_bytes(bytes), m_failAtEnd(failAtEnd) {}
    using DataReader::operator>>;
    void Reset() override { m_position = 0; }
    // With a failure to come the source does not count as finished even when its bytes are used
    // up. Otherwise the consumer would stop there and would not meet the error.
    bool Finished() const override { return m_position == m_bytes.size() && !m_failAtEnd; }
    DataReader& operator>>(Buffer& out) override
    {
        if (m_position == m_bytes.size()) {
            if (m_failAtEnd) throw std::runtime_error("source failed");
            return *this;
        }
        // At most 7777 bytes at a time, so the source's pieces do not line up with the consumer's
        // buffers. The type is spelled out because the values in the list may differ in theirs.
        size_t take = std::min<size_t>({out.FreeSpace(), m_bytes.size() - m_position, 7777});
        std::copy(m_bytes.data() + m_position, m_bytes.data() + m_position + take, out.position);
        out.Advance(static_cast<unsigned>(take));
        m_position += take;
        return *this;
    }

private:
    const std::string& m_bytes;
    bool m_failAtEnd;
    size_t m_position = 0;
};

std::string Drain(DataReader& reader, size_t piece)
{
    std::string out;
    std::string buffer(piece, '\0');
    while (reader.Unfinished()) {
        // The buffer is used anew in each pass, and what was written is copied out before the next
        // one.
        Buffer b(Data(reinterpret_cast<unsigned char*>(&buffer[0]), reinterpret_cast<unsigned char*>(&buffer[0]) + piece));
        reader >> b;
        out.append(buffer.data(), reinterpret_cast<char*>(b.position) - buffer.data());
    }
    return out;
}

}  // namespace

TEST(ReadAheadReader, GivesTheSourcesBytesInOrderAndEndsWithIt)
{
    // No bytes, a single one, exactly one block, and nine blocks with 3 bytes more.
    for (const size_t size : {size_t(0), size_t(1), ReadAheadReader::blockSize, 9 * ReadAheadReader::blockSize + 3}) {
        const std::string bytes = Content(size);
        PieceReader source(bytes, false);
        ReadAheadReader ahead(source);
        // Odd sizes are drained in small steps of 1000 bytes, even ones in steps of 65536.
        EXPECT_EQ(Drain(ahead, size % 2 ? 1000 : 65536), bytes) << size;
        EXPECT_TRUE(ahead.Finished());
        unsigned char byte;
        // Reading into a Data range past the end throws, while the loop in Drain stops beforehand
        // by asking Unfinished.
        EXPECT_THROW(ahead >> Data(&byte, &byte + 1), NoMoreData);
        // Reset must work even after the end was reached and a read has failed, and must rewind
        // the source as well.
        ahead.Reset();
        EXPECT_EQ(Drain(ahead, 4096), bytes) << size;
    }
}

TEST(ReadAheadReader, SourceFailureComesAfterItsBytesAndAnEarlyStopEndsTheThread)
{
    const std::string bytes = Content(5 * ReadAheadReader::blockSize + 11);
    PieceReader failing(bytes, true);
    ReadAheadReader ahead(failing);
    std::string got(bytes.size(), '\0');
    // Asks for exactly as many bytes as the source has, so the waiting failure must not spoil this
    // read.
    ahead >> Data(reinterpret_cast<unsigned char*>(&got[0]), reinterpret_cast<unsigned char*>(&got[0]) + got.size());
    EXPECT_EQ(got, bytes);
    EXPECT_FALSE(ahead.Finished());  // the failure is still to come
    unsigned char byte;
    // The source's exception arises on the other thread and is thrown here with its type kept.
    EXPECT_THROW(ahead >> Data(&byte, &byte + 1), std::runtime_error);

    // A consumer that stops after a few bytes: destroying the reader stops its thread.
    PieceReader endless(bytes, false);
    {
        ReadAheadReader early(endless);
        unsigned char few[10];
        early >> Data(few, few + sizeof few);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(few), sizeof few), bytes.substr(0, 10));
    }
}
