#include "settings/IniParser.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SettingsTestSupport.h"

using namespace settingstest;

namespace {

struct Dict {
    explicit Dict(dictionary* d = dictionary_new(0)) : d(d) {}
    ~Dict() { iniparser_freedict(d); }
    dictionary* d;
};

class IniTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kivini.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        ::unlink((dir + "/f.ini").c_str());
        ::unlink((dir + "/out.ini").c_str());
        ::rmdir(dir.c_str());
    }

    dictionary* Load(const std::string& text)
    {
        WriteFile(dir + "/f.ini", text);
        return iniparser_load((dir + "/f.ini").c_str());
    }

    // 0 or -1 from the writer, and the text it wrote.
    int32_t Dump(const dictionary* d, std::string& text)
    {
        const std::string path = dir + "/out.ini";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int32_t result = iniparser_dump_ini(d, fd);
        ::close(fd);
        text = ReadFile(path);
        return result;
    }

    std::string dir;
};

const char* Get(const dictionary* d, const char* key) { return iniparser_getstr(d, key); }

}  // namespace

TEST_F(IniTest, HostileValuesRoundTripThroughTheFile)
{
    const std::vector<std::string> values = {
        "50%", "say \"hi\"", "a\tb", "caf\xC3\xA9 \xFF\x80", "line1\nline2\r\n", " lead and trail ", "%41%zz",
        "", "\"\"", "''", "= [x] ; # ~\x7F", "%", std::string(3000, 'x')};
    Dict d;
    iniparser_setstr(d.d, "S", nullptr);
    for (size_t i = 0; i < values.size(); ++i) {
        iniparser_setstr(d.d, ("S:k" + std::to_string(i)).c_str(), values[i].c_str());
    }
    std::string text;
    ASSERT_EQ(Dump(d.d, text), 0);
    EXPECT_EQ(text.find('\t'), std::string::npos);
    EXPECT_EQ(text.find("\xC3"), std::string::npos);

    WriteFile(dir + "/f.ini", text);
    Dict back(iniparser_load((dir + "/f.ini").c_str()));
    ASSERT_NE(back.d, nullptr);
    for (size_t i = 0; i < values.size(); ++i) {
        const char* v = Get(back.d, ("S:k" + std::to_string(i)).c_str());
        ASSERT_NE(v, nullptr) << i;
        EXPECT_EQ(std::string(v), values[i]) << i;
    }
}

TEST_F(IniTest, EncodingEscapesExactlyTheUnsafeBytesInUpperCase)
{
    char out[kIniValueBufferSize];
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"50%", "50%25"}, {"\t", "%09"}, {" ", "%20"}, {"\"", "%22"}, {"\xC3", "%C3"}, {"~\x7F", "~\x7F"},
        {"", "\"\""}, {"a=b;[c]#'", "a=b;[c]#'"}, {"''", "%27%27"}, {"\x01\x1F", "%01%1F"}};
    for (const auto& c : cases) {
        ASSERT_EQ(EncodeToFileFormat(c.first.c_str(), out, sizeof out), 1) << c.first;
        EXPECT_EQ(std::string(out), c.second);
    }
    EXPECT_EQ(EncodeToFileFormat("x", out, 3), 0);
    EXPECT_EQ(EncodeToFileFormat(std::string(3069, 'a').c_str(), out, kIniValueBufferSize), 1);
    EXPECT_EQ(EncodeToFileFormat(std::string(3070, 'a').c_str(), out, kIniValueBufferSize), 0);

    EXPECT_EQ(DecodeFromFileFormat("a%41b", out, sizeof out), 1);
    EXPECT_STREQ(out, "aAb");
    EXPECT_EQ(DecodeFromFileFormat("a%4", out, sizeof out), 0);
    EXPECT_EQ(DecodeFromFileFormat("a%G1", out, sizeof out), 0);
    EXPECT_EQ(DecodeFromFileFormat("abcd", out, 4), 0);
    EXPECT_EQ(DecodeFromFileFormat("abc", out, 4), 1);
}

TEST_F(IniTest, ReaderFollowsTheLineRules)
{
    Dict d(Load("top = level\n"
                "[Sec]\n"
                "key = value\n"
                "key2=value2\n"
                "empty =\n"
                "quoted = \"\"\n"
                "apos = ''\n"
                "inner = \"  a b  \"   \n"
                "open = \"abc\n"
                "crlf = v\r\n"
                "noequals\n"
                "= nameless\n"
                "; comment = x\n"
                "   # comment = y\n"
                "bad = a%4\n"
                "dup = first\n"
                "dup = second\n"
                "[Sec] trailing]\n"
                "a = 1\n"
                "[Open\n"
                "b = 2\n"
                "[ Spaced ]\n"
                "c = 3\n"
                "[a:b]\n"
                "d = 4\n"
                "[sec]\n"
                "e = 5\n"));
    ASSERT_NE(d.d, nullptr);
    EXPECT_STREQ(Get(d.d, ":top"), "level");
    EXPECT_STREQ(Get(d.d, "Sec:key"), "value");
    EXPECT_STREQ(Get(d.d, "SEC:KEY2"), "value2");
    EXPECT_EQ(iniparser_find_entry(d.d, "Sec:empty"), 0);
    ASSERT_NE(Get(d.d, "Sec:quoted"), nullptr);
    EXPECT_STREQ(Get(d.d, "Sec:quoted"), "");
    EXPECT_STREQ(Get(d.d, "Sec:apos"), "");
    EXPECT_STREQ(Get(d.d, "Sec:inner"), "  a b");
    EXPECT_STREQ(Get(d.d, "Sec:open"), "abc");
    EXPECT_STREQ(Get(d.d, "Sec:crlf"), "v");
    EXPECT_EQ(iniparser_find_entry(d.d, "Sec:noequals"), 0);
    EXPECT_EQ(iniparser_find_entry(d.d, "Sec:"), 0);
    EXPECT_EQ(iniparser_find_entry(d.d, "Sec:; comment"), 0);
    EXPECT_EQ(iniparser_find_entry(d.d, "Sec:bad"), 0);
    EXPECT_STREQ(Get(d.d, "Sec:dup"), "second");
    EXPECT_STREQ(Get(d.d, "Sec] trailing:a"), "1");
    EXPECT_STREQ(Get(d.d, "Open:b"), "2");
    EXPECT_STREQ(Get(d.d, " Spaced :c"), "3");
    EXPECT_EQ(iniparser_find_entry(d.d, "a:b"), 1);
    EXPECT_EQ(Get(d.d, "a:b"), nullptr);
    EXPECT_STREQ(Get(d.d, "a:b:d"), "4");
    EXPECT_STREQ(Get(d.d, "Sec:e"), "5");

    // Sections are the keys without a colon, spelled as first met; [a:b] is not one.
    std::vector<std::string> sections;
    for (int32_t i = 0; i < iniparser_getnsec(d.d); ++i) sections.push_back(iniparser_getsecname(d.d, i));
    EXPECT_EQ(sections, (std::vector<std::string>{"Sec", "Sec] trailing", "Open", " Spaced "}));
    EXPECT_EQ(iniparser_getsecname(d.d, 4), nullptr);
    EXPECT_EQ(iniparser_getsecname(d.d, -1), nullptr);
}

TEST_F(IniTest, LongLinesAreReadWholeAndBeyondTheLimitIgnored)
{
    const std::string name(2000, 'n');
    const std::string value(3000, 'v');
    const std::string huge(kIniMaxLineLength + 10, 'h');
    Dict d(Load("[S]\n" + name + " = " + value + "\nh = " + huge + "\nafter = ok\n"));
    ASSERT_NE(Get(d.d, ("S:" + name).c_str()), nullptr);
    EXPECT_EQ(std::string(Get(d.d, ("S:" + name).c_str())), value);
    EXPECT_EQ(iniparser_find_entry(d.d, "S:h"), 0);
    EXPECT_EQ(iniparser_find_entry(d.d, ("S:" + huge.substr(0, 20)).c_str()), 0);
    EXPECT_STREQ(Get(d.d, "S:after"), "ok");

    // A header beyond the key limit is not a section: its lines are not filed under the one before.
    const std::string longSection(kIniMaxKeyLength + 1, 's');
    Dict refused(Load("[S]\na = 1\n[" + longSection + "]\nb = 2\n[T]\nc = 3\n[" + std::string(2040, 'u') +
                      "]\n" + std::string(10, 'n') + " = 4\n"));
    EXPECT_STREQ(Get(refused.d, "S:a"), "1");
    EXPECT_EQ(iniparser_find_entry(refused.d, "S:b"), 0);
    EXPECT_EQ(iniparser_find_entry(refused.d, longSection.c_str()), 0);
    EXPECT_STREQ(Get(refused.d, "T:c"), "3");
    EXPECT_EQ(iniparser_getnsec(refused.d), 3);
    EXPECT_EQ(refused.d->n, 5);  // S, S:a, T, T:c and the u section; its over-long key is dropped
}

TEST_F(IniTest, WriterLayoutPadsNamesAndDropsEmptySections)
{
    Dict d;
    iniparser_setstr(d.d, "Empty", nullptr);
    iniparser_setstr(d.d, "Empty:gone", nullptr);
    iniparser_setstr(d.d, "First", nullptr);
    iniparser_setstr(d.d, "First:abc", "1");
    iniparser_setstr(d.d, ("first:" + std::string(30, 'L')).c_str(), "2");
    iniparser_setstr(d.d, "Second", nullptr);
    iniparser_setstr(d.d, "Second:x", "");
    std::string text;
    ASSERT_EQ(Dump(d.d, text), 0);
    EXPECT_EQ(text, "\n[First]\n"
                    "abc" + std::string(27, ' ') + " = 1\n" +
                    std::string(30, 'L') + " = 2\n"
                    "\n[Second]\n"
                    "x" + std::string(29, ' ') + " = \"\"\n"
                    "\n");

    Dict onlyEmpty;
    iniparser_setstr(onlyEmpty.d, "S", nullptr);
    ASSERT_EQ(Dump(onlyEmpty.d, text), 0);
    EXPECT_EQ(text, "\n");

    Dict flat;
    iniparser_setstr(flat.d, ":k", "v w");
    iniparser_setstr(flat.d, ":deleted", nullptr);
    ASSERT_EQ(Dump(flat.d, text), 0);
    EXPECT_EQ(text, "k = v%20w\n") << "the empty section's entries stand before any header";
}

TEST_F(IniTest, EntriesBeforeTheFirstHeaderReadBackAfterAWrite)
{
    for (const std::string& file : {std::string("k = v w\nother = 1\n"), std::string("k = v w\nother = 1\n[S]\nx = 2\n")}) {
        dictionary* d = Load(file);
        ASSERT_NE(d, nullptr);
        ASSERT_STREQ(Get(d, ":k"), "v w");
        std::string text;
        ASSERT_EQ(Dump(d, text), 0);
        WriteFile(dir + "/f.ini", text);
        dictionary* back = iniparser_load((dir + "/f.ini").c_str());
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(Get(back, ":k"), "v w") << text;
        EXPECT_STREQ(Get(back, ":other"), "1") << text;
        EXPECT_EQ(iniparser_find_entry(back, "::k"), 0) << text;
        iniparser_freedict(back);
        iniparser_freedict(d);
    }
}

TEST_F(IniTest, WriterFailsRatherThanLoseOrInject)
{
    const std::vector<std::string> badNames = {"a\nb", "a\rb", "a=b", "[x", ";x", "#x", " x", "x ", "\tx"};
    for (const std::string& name : badNames) {
        Dict d;
        iniparser_setstr(d.d, "S", nullptr);
        iniparser_setstr(d.d, ("S:" + name).c_str(), "v");
        std::string text;
        EXPECT_EQ(Dump(d.d, text), -1) << name;
        EXPECT_FALSE(IniEntryCanBeWritten("S", name.c_str(), "v")) << name;
    }
    EXPECT_FALSE(IniEntryCanBeWritten("S", "", "v"));
    EXPECT_FALSE(IniEntryCanBeWritten("S\nT", "n", "v"));
    EXPECT_FALSE(IniEntryCanBeWritten(std::string(1024, 's').c_str(), "n", "v"));
    EXPECT_FALSE(IniEntryCanBeWritten(std::string(1000, 's').c_str(), std::string(1048, 'n').c_str(), "v"));
    EXPECT_TRUE(IniEntryCanBeWritten("S", "a:b [c]", "v"));

    Dict tooLong;
    iniparser_setstr(tooLong.d, "S", nullptr);
    iniparser_setstr(tooLong.d, "S:k", std::string(1100, '%').c_str());  // 3,300 bytes encoded
    std::string text;
    EXPECT_EQ(Dump(tooLong.d, text), -1);
    EXPECT_FALSE(IniEntryCanBeWritten("S", "k", std::string(1100, '%').c_str()));
    EXPECT_TRUE(IniEntryCanBeWritten("S", "k", std::string(1023, '%').c_str()));

    // An entry that no section holds cannot be written so that it reads back under its key.
    Dict homeless;
    iniparser_setstr(homeless.d, "S", nullptr);
    iniparser_setstr(homeless.d, "T:x", "1");
    EXPECT_EQ(Dump(homeless.d, text), -1);
}

TEST_F(IniTest, SectionNamesHoldingAColonReadBackAfterAWrite)
{
    for (const char* file : {"[a:b]\nx = 1\n", "[S]\ny = 2\n[a:b]\nx = 1\n[a]\nz = 3\n"}) {
        dictionary* d = Load(file);
        ASSERT_NE(d, nullptr);
        ASSERT_STREQ(Get(d, "a:b:x"), "1");
        std::string text;
        ASSERT_EQ(Dump(d, text), 0) << file;
        WriteFile(dir + "/f.ini", text);
        dictionary* back = iniparser_load((dir + "/f.ini").c_str());
        ASSERT_NE(back, nullptr);
        for (int32_t i = 0; i < d->n; ++i) {
            if (d->val[i] != nullptr) {
                EXPECT_STREQ(Get(back, d->key[i]), d->val[i]) << text;
            }
        }
        EXPECT_EQ(back->n, d->n) << text;
        iniparser_freedict(back);
        iniparser_freedict(d);
    }
}

TEST_F(IniTest, DictionaryKeepsFirstSpellingOrderAndGrows)
{
    Dict d;
    for (int i = 0; i < 300; ++i) iniparser_setstr(d.d, ("Key" + std::to_string(i)).c_str(), "x");
    EXPECT_EQ(d.d->n, 300);
    EXPECT_EQ(d.d->size, 512);
    iniparser_setstr(d.d, "KEY7", "replaced");
    EXPECT_EQ(d.d->n, 300);
    EXPECT_STREQ(d.d->key[7], "Key7");
    EXPECT_STREQ(d.d->val[7], "replaced");
    EXPECT_EQ(dictionary_hash("ABC"), dictionary_hash("abc"));
    EXPECT_EQ(dictionary_hash(""), 0u);
    // Jenkins' one-at-a-time hash of "a".
    EXPECT_EQ(dictionary_hash("a"), 0xCA2E9442u);
    // Bytes above 0x7F are taken as signed.
    EXPECT_NE(dictionary_hash("\xC3"), dictionary_hash("C"));
}

TEST_F(IniTest, SectionWalkAndSmallReaders)
{
    Dict d(Load("[A]\nx = 1\nflag = yes\nn = 42\n[B]\ny = 2\n"));
    EXPECT_EQ(iniparser_getnextsection(d.d, -1), 0);
    EXPECT_EQ(iniparser_getnextsection(d.d, 0), 4);
    EXPECT_EQ(iniparser_getnextsection(d.d, 4), -1);
    EXPECT_EQ(iniparser_getnextsection(d.d, -2), -1);
    EXPECT_EQ(iniparser_getnextsection(nullptr, -1), -1);
    const char* key = nullptr;
    EXPECT_EQ(iniparser_getsecname_fromhandle(d.d, 4, &key), 1);
    EXPECT_STREQ(key, "B");
    EXPECT_EQ(iniparser_getsecname_fromhandle(d.d, 6, &key), 0);
    const char* value = nullptr;
    EXPECT_EQ(iniparser_getnamedvalue(d.d, 0, "X", &value), 1);
    EXPECT_STREQ(value, "1");
    EXPECT_EQ(iniparser_getnamedvalue(d.d, 0, "y", &value), 0);
    EXPECT_EQ(iniparser_getboolean(d.d, "A:flag", -1), 1);
    EXPECT_EQ(iniparser_getboolean(d.d, "A:x", -1), 1);
    EXPECT_EQ(iniparser_getboolean(d.d, "A:n", -1), -1);
    EXPECT_EQ(iniparser_getint(d.d, "A:n", 0), 42);
    EXPECT_EQ(iniparser_getint(d.d, "A:none", 7), 7);
    EXPECT_EQ(iniparser_getnsec(nullptr), -1);
    EXPECT_EQ(iniparser_load((dir + "/missing.ini").c_str()), nullptr);
    EXPECT_EQ(iniparser_dump_ini(nullptr, 1), -1);
}
