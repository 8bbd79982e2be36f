#include "platform/Base64Encoder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string EncodeInSmallSteps(const std::string& input)
{
    // One input byte per call and a one-byte output window per call.
    Base64Encoder encoder;
    std::string text;
    const auto* p = reinterpret_cast<const unsigned char*>(input.data());
    const auto* end = p + input.size();
    unsigned char byte = 0;
    while (p != end) {
        ConstBuffer in(p, p + 1);
        while (!in.AtEnd()) {
            Buffer out(&byte, &byte + 1);
            encoder(in, out);
            if (out.position != &byte)
                text += static_cast<char>(byte);
        }
        ++p;
    }
    for (;;) {  // characters still pending from the last byte
        ConstBuffer none(end, end);
        Buffer out(&byte, &byte + 1);
        encoder(none, out);
        if (out.position == &byte)
            break;
        text += static_cast<char>(byte);
    }
    unsigned char tail[4];
    while (!encoder.Flushed()) {
        Buffer out(tail, tail + 4);
        encoder.Flush(out);
        text.append(reinterpret_cast<char*>(tail), static_cast<std::size_t>(out.position - tail));
    }
    return text;
}

TEST(Base64Encoder, RFC4648Vectors)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(ConstData(c.in, std::char_traits<char>::length(c.in))), c.out) << c.in;
        EXPECT_EQ(EncodeInSmallSteps(c.in), c.out) << c.in;
    }
}

TEST(Base64Encoder, AllByteValuesAndChunking)
{
    std::string input;
    for (int i = 0; i < 256; ++i)
        input += static_cast<char>(i);
    const std::string whole = Base64Encode(ConstData(input.data(), input.size()));
    EXPECT_EQ(whole.size(), 344u);
    EXPECT_EQ(whole.substr(0, 8), "AAECAwQF");
    EXPECT_EQ(whole.substr(whole.size() - 8), "/P3+/w==");
    EXPECT_EQ(EncodeInSmallSteps(input), whole);
}

TEST(Base64Encoder, FlushedOnlyWhenNothingPending)
{
    Base64Encoder encoder;
    EXPECT_TRUE(encoder.Flushed());
    const unsigned char one = 0xFF;
    unsigned char room[8];
    ConstBuffer in(&one, &one + 1);
    Buffer out(room, room + 8);
    encoder(in, out);
    EXPECT_FALSE(encoder.Flushed());
    Buffer tooSmall(out.position, out.position + 2);
    encoder.Flush(tooSmall);  // "/w==" does not fit: nothing is written, nothing lost
    EXPECT_EQ(tooSmall.position, out.position);
    EXPECT_FALSE(encoder.Flushed());
    encoder.Flush(out);
    EXPECT_TRUE(encoder.Flushed());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(room), static_cast<std::size_t>(out.position - room)), "/w==");
}

}  // namespace
