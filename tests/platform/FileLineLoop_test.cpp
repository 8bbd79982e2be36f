#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "platform/FileLineLoop.h"
#include "text/ProcessEncodings.h"

namespace {

using filetest::TempDir;

IANANamedTextEncoding Encoding(const char* name)
{
    return IANANamedTextEncoding(ConstData(name, std::char_traits<char>::length(name)));
}

std::string Bytes(const UStringRef<IANANamedTextEncoding>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

struct Part {
    std::string line;    // as UTF-8
    std::string ending;  // the file's bytes
};

// The loop's parts, by the callers' pattern.
std::vector<Part> Parts(const std::string& path, unsigned bufferSize, const char* encoding)
{
    std::vector<unsigned char> buffer(bufferSize);
    FileReadingPath file(filetest::Loc(path), false);
    FileLineLoop loop(Data(buffer.data(), buffer.data() + buffer.size()), file, 0, Encoding(encoding), false);
    std::vector<Part> parts;
    for (unsigned guard = 0; !loop.AtEnd(); ++loop) {
        const AutoUString<UTF8> text = loop.TextWithoutEnding<UTF8>();
        parts.push_back({std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits()),
                         Bytes(loop.Ending())});
        if (++guard > 100000) {
            ADD_FAILURE() << "the loop does not end";
            break;
        }
    }
    return parts;
}

// Whole lines: parts joined until a non-empty ending; a last line without an ending when non-empty.
std::vector<Part> Lines(const std::vector<Part>& parts)
{
    std::vector<Part> lines;
    std::string pending;
    for (const Part& part : parts) {
        pending += part.line;
        if (!part.ending.empty()) {
            lines.push_back({pending, part.ending});
            pending.clear();
        }
    }
    if (!pending.empty()) lines.push_back({pending, ""});
    return lines;
}

// The reference split of single-byte text: CR LF and LF CR are one ending.
std::vector<Part> Reference(const std::string& text)
{
    std::vector<Part> lines;
    std::string current;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            current += c;
            continue;
        }
        std::string ending(1, c);
        const char other = c == '\r' ? '\n' : '\r';
        if (i + 1 < text.size() && text[i + 1] == other) ending += text[++i];
        lines.push_back({current, ending});
        current.clear();
    }
    if (!current.empty()) lines.push_back({current, ""});
    return lines;
}

void ExpectLines(const std::vector<Part>& actual, const std::vector<Part>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].line, expected[i].line) << "line " << i;
        EXPECT_EQ(actual[i].ending, expected[i].ending) << "line " << i;
    }
}

TEST(FileLineLoop, EmptyFileEndsAtOnce)
{
    TempDir dir;
    filetest::WriteFile(dir / "empty", "");
    EXPECT_TRUE(Parts(dir / "empty", 2048, "UTF-8").empty());
}

TEST(FileLineLoop, EndingsAndTheLastLine)
{
    TempDir dir;
    filetest::WriteFile(dir / "f", "a\rb\nc\r\nd\n\re\r\rf");
    const std::vector<Part> parts = Parts(dir / "f", 2048, "UTF-8");
    ExpectLines(Lines(parts), {{"a", "\r"}, {"b", "\n"}, {"c", "\r\n"}, {"d", "\n\r"}, {"e", "\r"}, {"", "\r"}, {"f", ""}});

    filetest::WriteFile(dir / "g", "x\r\n");
    ExpectLines(Parts(dir / "g", 2048, "UTF-8"), {{"x", "\r\n"}});
}

TEST(FileLineLoop, LongUTF8LineSplitsBeforeACutCharacter)
{
    TempDir dir;
    std::string line(2047, 'a');
    line += "\xE2\x82\xAC";  // bytes 2047 to 2049: the buffer's end cuts the euro sign
    line += std::string(3000 - line.size(), 'b');
    filetest::WriteFile(dir / "long", line + "\nnext\n");
    const std::vector<Part> parts = Parts(dir / "long", 2048, "UTF-8");
    ASSERT_GE(parts.size(), 3u);
    EXPECT_EQ(parts[0].line, std::string(2047, 'a'));
    EXPECT_EQ(parts[0].ending, "");
    EXPECT_EQ(parts[1].line.substr(0, 3), "\xE2\x82\xAC");
    ExpectLines(Lines(parts), {{line, "\n"}, {"next", "\n"}});
}

TEST(FileLineLoop, CRAtTheBuffersLastByteThenLFIsOneEnding)
{
    TempDir dir;
    const std::string first(2047, 'x');
    filetest::WriteFile(dir / "split", first + "\r\nsecond\r\n");
    ExpectLines(Lines(Parts(dir / "split", 2048, "UTF-8")), {{first, "\r\n"}, {"second", "\r\n"}});
    const std::string middle = "ab\r\n" + std::string(2043, 'y');  // a later line's CR at byte 2047
    filetest::WriteFile(dir / "later", middle + "\r\nz");
    ExpectLines(Lines(Parts(dir / "later", 2048, "UTF-8")),
                {{"ab", "\r\n"}, {std::string(2043, 'y'), "\r\n"}, {"z", ""}});
}

TEST(FileLineLoop, UTF16LEWithAMarkIsReadAsUTF16)
{
    TempDir dir;
    // "h\u00e9\r\nok\n" in UTF-16LE after the mark FF FE, opened as the local encoding.
    const char raw[] = "\xFF\xFEh\0\xE9\0\r\0\n\0o\0k\0\n\0";
    const std::string bytes(raw, sizeof raw - 1);
    filetest::WriteFile(dir / "u16", bytes);
    std::vector<unsigned char> buffer(1024);
    FileReadingPath file(filetest::Loc(dir / "u16"), false);
    FileLineLoop loop(Data(buffer.data(), buffer.data() + buffer.size()), file, 0, GetLocalEncoding(), false);
    EXPECT_TRUE(loop.Encoding() == Encoding("UTF-16LE"));
    EXPECT_EQ(Bytes(loop.Line()), std::string("h\0\xE9\0", 4));
    ExpectLines(Lines(Parts(dir / "u16", 1024, "US-ASCII")), {{"h\xC3\xA9", std::string("\r\0\n\0", 4)},
                                                               {"ok", std::string("\n\0", 2)}});
    // A CR LF split by the buffer's end stays one ending in a two-byte encoding too.
    std::string longLine("\xFF\xFE", 2);
    for (int i = 0; i < 15; ++i) longLine += std::string("q\0", 2);
    longLine += std::string("\r\0\n\0z\0", 6);  // the CR is the last character of a 32-byte buffer
    filetest::WriteFile(dir / "u16split", longLine);
    ExpectLines(Lines(Parts(dir / "u16split", 32, "UTF-8")),
                {{std::string(15, 'q'), std::string("\r\0\n\0", 4)}, {"z", ""}});
}

TEST(FileLineLoop, ShiftJISLinesComeInUTF8)
{
    TempDir dir;
    // "\u3042\u3044" then "abc", with a double-byte character cut by a 16-byte buffer.
    std::string sjis = "\x82\xA0\x82\xA2\r\n";
    std::string longLine = std::string(15, 'a') + "\x82\xA0" + "z";
    filetest::WriteFile(dir / "sjis", sjis + longLine + "\nabc");
    ExpectLines(Lines(Parts(dir / "sjis", 16, "Shift_JIS")),
                {{"\xE3\x81\x82\xE3\x81\x84", "\r\n"}, {std::string(15, 'a') + "\xE3\x81\x82z", "\n"}, {"abc", ""}});
}

TEST(FileLineLoop, BadBytesThrowUnlessTolerant)
{
    TempDir dir;
    filetest::WriteFile(dir / "bad", "ok\n\xC3\x28\n");
    std::vector<unsigned char> buffer(64);
    FileReadingPath file(filetest::Loc(dir / "bad"), false);
    FileLineLoop loop(Data(buffer.data(), buffer.data() + buffer.size()), file, 0, Encoding("UTF-8"), false);
    EXPECT_NO_THROW(loop.TextWithoutEnding<UTF8>());
    ++loop;
    try {
        loop.TextWithoutEnding<UTF8>();
        FAIL();
    } catch (const CharacterSetResult& failure) {
        EXPECT_EQ(failure.context, "FileLineLoop::TranscodeHelper");
        EXPECT_EQ(std::string(failure.what()).rfind("CharacterSetResult: FileLineLoop::TranscodeHelper: ", 0), 0u);
    }
    FileLineLoop tolerant(Data(buffer.data(), buffer.data() + buffer.size()), file, 0, Encoding("UTF-8"), true);
    ++tolerant;
    EXPECT_EQ(tolerant.TextWithoutEnding<UTF8>().SizeInUnits(), 2u);

    // What is thrown names the failure, never the bytes of the line (it may hold a secret).
    struct SecretCase {
        const char* encoding;
        std::string line;
    };
    const SecretCase secrets[] = {{"UTF-8", "password=s3cr\xC3\x28t"}, {"Shift_JIS", "password=s3cr\xFF\xFFt"}};
    for (const SecretCase& secret : secrets) {
        SCOPED_TRACE(secret.encoding);
        filetest::WriteFile(dir / "secret", secret.line + "\n");
        FileReadingPath secretFile(filetest::Loc(dir / "secret"), false);
        FileLineLoop secretLoop(Data(buffer.data(), buffer.data() + buffer.size()), secretFile, 0,
                                Encoding(secret.encoding), false);
        try {
            secretLoop.TextWithoutEnding<UTF8>();
            ADD_FAILURE() << "no failure";
        } catch (const CharacterSetResult& failure) {
            const std::string text = failure.what();
            EXPECT_EQ(text.rfind("CharacterSetResult: FileLineLoop::TranscodeHelper: ", 0), 0u) << text;
            EXPECT_TRUE(failure.invalidCharacters.empty()) << failure.invalidCharacters;
            for (const char* part : {"s3cr", "\\x", "\xC3", "\xFF", "password"})
                EXPECT_EQ(text.find(part), std::string::npos) << part << " in " << text;
        }
    }

    // A buffer of continuation bytes has no character boundary.
    filetest::WriteFile(dir / "noboundary", std::string(64, '\x80'));
    FileReadingPath other(filetest::Loc(dir / "noboundary"), false);
    EXPECT_THROW(FileLineLoop(Data(buffer.data(), buffer.data() + buffer.size()), other, 0, Encoding("UTF-8"), false),
                 ExpectedFileEncodingMismatch);
}

TEST(FileLineLoop, TrimEndCharIfIncomplete)
{
    const auto trimmed = [](const std::string& bytes, const char* encoding) {
        const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
        return Bytes(TrimEndCharIfIncomplete(UStringRef<IANANamedTextEncoding>(b, b + bytes.size(), Encoding(encoding))));
    };
    EXPECT_EQ(trimmed("ab\xE2\x82", "UTF-8"), "ab");
    EXPECT_EQ(trimmed("ab\xE2\x82\xAC", "UTF-8"), "ab\xE2\x82\xAC");
    EXPECT_EQ(trimmed("ab\xE9", "ISO-8859-1"), "ab\xE9");
    EXPECT_EQ(trimmed("xa\x82", "Shift_JIS"), "xa");
    EXPECT_EQ(trimmed("xa\x82\xA0", "Shift_JIS"), "xa\x82\xA0");
    EXPECT_THROW(trimmed("\x82", "Shift_JIS"), ExpectedFileEncodingMismatch);
    EXPECT_EQ(trimmed(std::string("x\0a\0b", 5), "UTF-16LE"), std::string("x\0a\0", 4));
    EXPECT_THROW(trimmed("\x80\x80", "UTF-8"), ExpectedFileEncodingMismatch);
    EXPECT_EQ(trimmed("", "UTF-8"), "");
}

TEST(FileLineLoop, RandomTextMatchesTheReferenceSplit)
{
    TempDir dir;
    std::mt19937 random(11);
    const char alphabet[] = {'a', 'b', '\r', '\n'};
    for (int round = 0; round < 200; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 200);
        for (int i = 0; i < length; ++i) text += alphabet[random() % (random() % 3 == 0 ? 4 : 2)];
        filetest::WriteFile(dir / "r", text);
        const unsigned bufferSize = 8 + random() % 24;
        ExpectLines(Lines(Parts(dir / "r", bufferSize, "ISO-8859-1")), Reference(text));
        if (HasFailure()) {
            ADD_FAILURE() << "buffer " << bufferSize << " text " << ::testing::PrintToString(text);
            return;
        }
    }
}

// Multi-byte characters cut anywhere by small buffers, in UTF-8 and in UTF-16LE with a mark.
TEST(FileLineLoop, RandomMultiByteTextMatchesTheReferenceSplit)
{
    TempDir dir;
    std::mt19937 random(1125);
    const std::vector<std::string> alphabet = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\r", "\n"};
    // UTF-16LE forms of the same characters.
    const std::vector<std::string> utf16 = {std::string("a\0", 2), std::string("\xE9\0", 2), std::string("\xAC\x20", 2),
                                            std::string("\x3D\xD8\x00\xDE", 4), std::string("\r\0", 2),
                                            std::string("\n\0", 2)};
    for (int round = 0; round < 150; ++round) {
        std::string text;
        std::string text16("\xFF\xFE", 2);
        const int length = static_cast<int>(random() % 120);
        for (int i = 0; i < length; ++i) {
            const size_t k = random() % (random() % 4 == 0 ? 6 : 4);
            text += alphabet[k];
            text16 += utf16[k];
        }
        const unsigned bufferSize = 8 + 2 * (random() % 12);
        filetest::WriteFile(dir / "u8", text);
        const std::vector<Part> expected = Reference(text);
        ExpectLines(Lines(Parts(dir / "u8", bufferSize, "UTF-8")), expected);
        filetest::WriteFile(dir / "u16", text16);
        const std::vector<Part> lines16 = Lines(Parts(dir / "u16", bufferSize, "UTF-8"));
        ASSERT_EQ(lines16.size(), expected.size());
        for (size_t i = 0; i < lines16.size(); ++i) EXPECT_EQ(lines16[i].line, expected[i].line);
        if (HasFailure()) {
            ADD_FAILURE() << "buffer " << bufferSize << " text " << ::testing::PrintToString(text);
            return;
        }
    }
}

}  // namespace
