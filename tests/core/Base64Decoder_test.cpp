/*
 * Checks a Base64 decoder in two ways: Base64Decode turns a whole text into bytes at once, while a
 * Base64Decoder object is called repeatedly with an input and an output cursor. The whole-text
 * cases go through the Decode helper, which makes a std::string of the bytes so that they compare
 * with literals. The streaming cases keep one decoder across calls, because the bits of a
 * half-read group stay in it until the next call.
 */
#include "core/Base64Decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace {
std::string Decode(const std::string& text) {
    const std::vector<unsigned char> bytes = Base64Decode(ConstData(text.data(), text.size()));
    return std::string(bytes.begin(), bytes.end());
}
}  // namespace

TEST(Base64Decoder, DecodesAndSkipsWhatIsNotTheAlphabet) {
    EXPECT_TRUE(Base64Decoder::TableIsCorrect());
    // A lone "T" carries 6 bits, less than a byte, so it yields nothing. An '=' between digits is
    // passed over like a space and does not end the text.
    const struct {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"TWFu", "Man"}, {"TWE=", "Ma"}, {"TWE", "Ma"},  {"TQ==", "M"},         {"TQ", "M"},
        {"TW\r\nFu", "Man"}, {"T", ""}, {"", ""},        {"=T=W=F=u=", "Man"},  {" T W F u ", "Man"},
        {"SGVsbG8sIHdvcmxkIQ==", "Hello, world!"},
    };
    for (const auto& c : cases) EXPECT_EQ(Decode(c.text), c.bytes) << c.text;
    // URL-safe digits are skipped, so such text decodes wrongly rather than failing.
    EXPECT_EQ(Decode("-_-_"), "");
    // Without '-' and '_' the first text is "ab", 12 bits and so one byte, while "a+b/" gives
    // three.
    EXPECT_NE(Decode("a-b_"), Decode("a+b/"));
    const std::string all = Decode("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==");
    // ASSERT, because the loop below indexes 256 characters.
    ASSERT_EQ(all.size(), 256u);
    // Where char is signed, byte 128 would read as -128 without the cast.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(static_cast<unsigned char>(all[i]), i);
}

TEST(Base64Decoder, StopsWhenTheOutputIsFullAndResumes) {
    Base64Decoder decoder;
    const ConstData text("TWFu");
    ConstBuffer in(text);
    unsigned char storage[3];
    // Room for one byte: 'T' and 'W' give 12 bits, 8 of them make 'M' and 4 wait in the decoder.
    Buffer out(storage, storage + 1);
    decoder(in, out);
    EXPECT_EQ(storage[0], 'M');
    EXPECT_EQ(in.Left(), 2u);  // the last two characters unread
    out = Buffer(storage + 1, storage + 3);
    decoder(in, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(storage), 3), "Man");
    EXPECT_TRUE(in.AtEnd());
    EXPECT_TRUE(decoder.Flushed());
}

TEST(Base64Decoder, AnySplitOfTheInputGivesTheSameBytes) {
    const std::string text = "SGVsbG8s\r\nIHdvcmxkIQ==";
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        Base64Decoder decoder;
        std::string result;
        for (const std::string& part : {text.substr(0, cut), text.substr(cut)}) {
            ConstBuffer in(ConstData(part.data(), part.size()));
            while (!in.AtEnd()) {
                unsigned char byte[1];
                Buffer out(byte, byte + 1);
                decoder(in, out);
                // A call may read only line breaks or padding and write nothing, so the position
                // is tested before the byte is used.
                if (out.position != byte) result += static_cast<char>(byte[0]);
            }
        }
        EXPECT_EQ(result, "Hello, world!") << cut;
    }
}
