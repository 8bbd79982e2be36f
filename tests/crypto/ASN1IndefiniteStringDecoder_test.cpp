// The chunked OCTET STRING reader under the streaming decryptor: chunks of any length in short and long
// form, the end-of-contents, and the malformed headers it refuses.

#include "crypto/ASN1IndefiniteStringDecoder.h"

#include "core/NoMoreData.h"
#include "crypto/ASN1Decode.h"
#include "formats/FormatError.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Bytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (int value : values)
        bytes += static_cast<char>(value);
    return bytes;
}

// Everything the decoder yields, read in pieces of at most `piece` bytes; what is left in the source.
std::string Decode(const std::string& input, unsigned piece, std::string* rest = nullptr)
{
    ConstDataReader source(ConstData(input.data(), input.size()));
    ASN1IndefiniteStringDecoder decoder;
    DataReader& content = decoder(source);
    std::string text;
    unsigned char storage[64];
    while (!content.Finished()) {
        Buffer buffer(storage, storage + piece);
        content >> buffer;
        text.append(reinterpret_cast<const char*>(storage), buffer.position - storage);
    }
    if (rest != nullptr)
        *rest = std::string(source.Rest().Chars(), source.Rest().Length());
    return text;
}

TEST(ASN1IndefiniteStringDecoder, ConcatenatesChunksOfAnyLength)
{
    const std::string big(300, 'b');
    const std::string input = Bytes({0xA0, 0x80, 0x04, 0x03}) + "abc" + Bytes({0x04, 0x81, 0x05}) + "defgh" +
                              Bytes({0x04, 0x82, 0x01, 0x2C}) + big + Bytes({0x04, 0x01}) + "z" +
                              Bytes({0x00, 0x00}) + "after";
    for (unsigned piece : {1u, 7u, 64u}) {
        SCOPED_TRACE(piece);
        std::string rest;
        EXPECT_EQ(Decode(input, piece, &rest), "abcdefgh" + big + "z");
        EXPECT_EQ(rest, "after") << "what follows the end-of-contents stays in the source";
    }
    std::string rest;
    EXPECT_EQ(Decode(Bytes({0xA0, 0x80, 0x00, 0x00, 0x00, 0x00}), 8, &rest), "");
    EXPECT_EQ(rest, Bytes({0x00, 0x00}));
    // Empty chunks carry nothing and end nothing: first, between others and right before the end-of-contents.
    EXPECT_EQ(Decode(Bytes({0xA0, 0x80, 0x04, 0x00, 0x04, 0x02}) + "xy" + Bytes({0x04, 0x00, 0x04, 0x00, 0x04, 0x01}) +
                         "q" + Bytes({0x04, 0x00, 0x00, 0x00}) + "after",
                     8, &rest),
              "xyq");
    EXPECT_EQ(rest, "after");
    EXPECT_EQ(Decode(Bytes({0xA0, 0x80, 0x04, 0x00, 0x00, 0x00}), 8, &rest), "");
    EXPECT_EQ(rest, "");
    EXPECT_THROW(Decode(Bytes({0xA0, 0x80, 0x04, 0x00, 0x04, 0x00}), 8), NoMoreData) << "no end-of-contents";
}

TEST(ASN1IndefiniteStringDecoder, RefusesMalformedHeaders)
{
    struct Case {
        std::string input;
        int failure; // 0 FormatError, 1 ASN1Decode_Failed, 2 NoMoreData
    };
    const Case cases[] = {
        {Bytes({0x24, 0x80, 0x00, 0x00}), 0},             // not [0]
        {Bytes({0xA0, 0x05, 0x04, 0x03}) + "abc", 0},     // definite length
        {Bytes({0xA0, 0x80, 0x05, 0x01}) + "a", 0},       // chunk tag
        {Bytes({0xA0, 0x80, 0x00, 0x01}), 0},             // broken end-of-contents
        {Bytes({0xA0, 0x80, 0x04, 0x80}), 1},             // indefinite chunk length
        {Bytes({0xA0, 0x80, 0x04, 0x85, 1, 2, 3, 4, 5}), 1}, // five length bytes
        {Bytes({0xA0, 0x80, 0x04, 0x05}) + "ab", 2},      // ends inside a chunk
        {Bytes({0xA0, 0x80, 0x04, 0x01}) + "a", 2},       // ends before the end-of-contents
        {Bytes({0xA0}), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        switch (c.failure) {
        case 0:
            EXPECT_THROW(Decode(c.input, 8), FormatError);
            break;
        case 1:
            EXPECT_THROW(Decode(c.input, 8), ASN1Decode_Failed);
            break;
        default:
            EXPECT_THROW(Decode(c.input, 8), NoMoreData);
        }
    }
}

} // namespace
