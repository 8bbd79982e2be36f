// Posted fast results through the processor into the in-memory collection, with the fast input copy.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "PlugInsTestSupport.h"
#include "plugins/PostFastResultsCollectionWriter.h"
#include "plugins/RawFastQuestionResultCollection.h"
#include "results/PostResultsConfiguration.h"
#include "results/PostResultsProcessor.h"
#include "settings/RegistryImplementation.h"
#include "site/CompressedFileWriter.h"

using namespace pluginstest;

namespace {

std::string Section(const std::string& content)
{
    std::string length;
    for (int i = 7; i >= 0; --i)
        length.push_back(static_cast<char>((static_cast<uint64_t>(content.size()) >> (8 * i)) & 0xFF));
    return "PRFILE:" + length + content;
}

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

std::set<std::string> Names(const std::string& directory)
{
    std::set<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                names.insert(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

TEST(PostFastResultsCollectionWriterTest, ResultsGoToMemoryAndOnlyCollectionResultsAreCopied)
{
    KivRoot root;
    for (const char* name : {"storage", "buffer", "fast"})
        ASSERT_EQ(::mkdir((root.Path() + "/" + name).c_str(), 0755), 0);
    ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"), U8("GlobalOptions"),
                                                    U8("StoragePath"), Ref(root.Path() + "/storage")));
    ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"), U8("PostResults"),
                                                    U8("QueryCarbonCopyPath"), Ref(root.Path() + "/copies")));
    PostResultsConfiguration configuration(FileLocation(Ref(root.Path() + "/buffer")),
                                           FileLocation(Ref(root.Path() + "/fast")), [] { return AutoX509(); });

    std::string compressed;
    {
        StringReceiver out(compressed);
        CompressedFileWriter writer;
        DataReceiver& in = writer(out);
        in.Start();
        in.Receive(ConstData("packed answers", 14));
        in.ReceiveEnd();
    }
    const std::string body = Section("answer one") + Section(compressed) + Section("answer two");
    RawFastQuestionResultCollection::The().ClearCollection();
    {
        PostFastResultsCollectionWriter writer;
        const std::vector<EncryptionCredentials> none;
        PostResultsProcessor processor(configuration, none);
        ConstDataReader in(ConstData(body.data(), body.size()));
        processor.Process(writer, in);
    }
    const auto taken = RawFastQuestionResultCollection::The().GetRawFastQuestionResultCollection(0);
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0], RawFastQuestionResultCollection::Entry(RawFastQuestionResultCollection::Collect, "answer one"));
    EXPECT_EQ(taken[1], RawFastQuestionResultCollection::Entry(RawFastQuestionResultCollection::Forward, compressed));
    EXPECT_EQ(taken[2], RawFastQuestionResultCollection::Entry(RawFastQuestionResultCollection::Collect, "answer two"));

    EXPECT_EQ(Names(root.Path() + "/copies"), (std::set<std::string>{"0000000000000001", "0000000000000002"}));
    EXPECT_EQ(Read(root.Path() + "/copies/0000000000000002"), "answer two");
    EXPECT_TRUE(Names(root.Path() + "/fast").empty());
}

TEST(PostFastResultsCollectionWriterTest, AResultLargerThanTheWholeLimitIsRefusedAloud)
{
    KivRoot root;
    for (const char* name : {"storage", "buffer", "fast"})
        ASSERT_EQ(::mkdir((root.Path() + "/" + name).c_str(), 0755), 0);
    ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"), U8("GlobalOptions"),
                                                    U8("StoragePath"), Ref(root.Path() + "/storage")));
    SetNumber("Query", "ResultsMemoryLimit", 1);
    PostResultsConfiguration configuration(FileLocation(Ref(root.Path() + "/buffer")),
                                           FileLocation(Ref(root.Path() + "/fast")), [] { return AutoX509(); });
    RawFastQuestionResultCollection::The().ClearCollection();
    const std::string body = Section("kept answer") + Section(std::string(1048576 - 83, 'x'));
    PostFastResultsCollectionWriter writer;
    const std::vector<EncryptionCredentials> none;
    PostResultsProcessor processor(configuration, none);
    ConstDataReader in(ConstData(body.data(), body.size()));
    EXPECT_THROW(processor.Process(writer, in), FastResultTooLarge);
    const auto taken = RawFastQuestionResultCollection::The().GetRawFastQuestionResultCollection(0);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].second, "kept answer");
}
