#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "SecretsTestSupport.h"
#include "trust/IVHistory.h"
#include "trust/SystemDerivedKey.h"

using secretstest::Ref;
using secretstest::Str;

namespace {

using Records = std::vector<std::pair<std::string, std::vector<std::string>>>;

Records Plain(const std::vector<IVHistory>& list)
{
    Records records;
    for (const IVHistory& r : list) {
        std::vector<std::string> names;
        for (const auto& c : r.components) names.push_back(Str(c));
        records.emplace_back(Str(r.ivBase), names);
    }
    return records;
}

struct stat StatOf(const std::string& path)
{
    struct stat info = {};
    ::stat(path.c_str(), &info);
    return info;
}

}  // namespace

TEST(IVHistoryList, AddAndRemoveNonMatching)
{
    std::vector<IVHistory> list;
    EXPECT_TRUE(IVHistory::AddIVToList(U8("a"), U8("Relay"), list));
    EXPECT_FALSE(IVHistory::AddIVToList(U8("a"), U8("Relay"), list));
    EXPECT_TRUE(IVHistory::AddIVToList(U8("a"), U8("Client"), list));
    EXPECT_TRUE(IVHistory::AddIVToList(U8("b"), U8("Relay"), list));
    EXPECT_TRUE(IVHistory::AddIVToList(U8("c"), U8("Relay"), list));
    EXPECT_TRUE(IVHistory::AddIVToList(U8("c"), U8("Server"), list));
    EXPECT_EQ(Plain(list), (Records{{"a", {"Relay", "Client"}}, {"b", {"Relay"}}, {"c", {"Relay", "Server"}}}));

    EXPECT_TRUE(IVHistory::RemoveNonMatchingFromList(U8("b"), U8("Relay"), list));
    EXPECT_EQ(Plain(list), (Records{{"a", {"Client"}}, {"b", {"Relay"}}, {"c", {"Server"}}}));
    EXPECT_FALSE(IVHistory::RemoveNonMatchingFromList(U8("b"), U8("Relay"), list));
    EXPECT_TRUE(IVHistory::RemoveNonMatchingFromList(U8("x"), U8("Client"), list));
    EXPECT_EQ(Plain(list), (Records{{"b", {"Relay"}}, {"c", {"Server"}}}));
}

class IVHistoryFile : public ::testing::Test {
protected:
    secretstest::ScopedRoot machine;
    std::string Common() const { return machine.Path() + "/var/opt/KIVCommon"; }
    std::string File() const { return Common() + "/KIVHostname.id"; }
};

TEST_F(IVHistoryFile, WritesTheDocumentAndReadsItBack)
{
    AddIVToFile(U8("a<b&c>d"), U8("Relay"));
    AddIVToFile(U8("a<b&c>d"), U8("Client"));
    AddIVToFile(U8("second"), U8("Relay"));
    const std::string text = secretstest::ReadFile(File());
    EXPECT_EQ(text,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Hostnames>\n\t<Host>\n\t\t<Name>a&lt;b&amp;c&gt;d</Name>\n"
              "\t\t<Component>Relay</Component>\n\t\t<Component>Client</Component>\n\t</Host>\n\t<Host>\n"
              "\t\t<Name>second</Name>\n\t\t<Component>Relay</Component>\n\t</Host>\n</Hostnames>");
    EXPECT_EQ(secretstest::ModeOf(File()), 0600u);
    EXPECT_EQ(Plain(GetIVHistory()), (Records{{"a<b&c>d", {"Relay", "Client"}}, {"second", {"Relay"}}}));
    // Only the history and its lock files: no temporary file is left behind.
    EXPECT_EQ(secretstest::DirectoryEntries(Common()),
              (std::vector<std::string>{".HostIDAccess.read", ".HostIDAccess.write", "KIVHostname.id"}));

    // The same pair again writes nothing.
    const struct stat before = StatOf(File());
    AddIVToFile(U8("second"), U8("Relay"));
    const struct stat after = StatOf(File());
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(IVHistoryFile, PurgeKeepsOnlyTheCurrentHostForTheRelay)
{
    const std::string host = Str(ComputerName());
    AddIVToFile(U8("gone"), U8("Relay"));
    AddIVToFile(U8("shared"), U8("Relay"));
    AddIVToFile(U8("shared"), U8("Client"));
    AddIVToFile(Ref(host), U8("Relay"));
    PurgeIVHistory();
    EXPECT_EQ(Plain(GetIVHistory()), (Records{{"shared", {"Client"}}, {host, {"Relay"}}}));
}

TEST_F(IVHistoryFile, NothingIsMadeWithoutTheDirectory)
{
    EXPECT_TRUE(GetIVHistory().empty());
    PurgeIVHistory();
    FixPermissionOfIVHistoryFiles();
    EXPECT_FALSE(secretstest::Exists(Common()));
}

TEST_F(IVHistoryFile, ReaderMergesAndToleratesLayout)
{
    ASSERT_EQ(::mkdir(Common().c_str(), 0700), 0);
    secretstest::WriteFile(File(),
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Hostnames><Host><Component>early</Component>"
                         "<Name>h</Name><Component>Relay</Component><Other/></Host><Ignored/>"
                         "<Host><Name>h</Name><Component>Relay</Component><Component>Client</Component></Host>"
                         "</Hostnames>");
    EXPECT_EQ(Plain(GetIVHistory()), (Records{{"", {"early"}}, {"h", {"Relay", "Client"}}}));
    secretstest::WriteFile(File(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Other><Host><Name>h</Name></Host></Other>");
    EXPECT_TRUE(GetIVHistory().empty());
}

TEST_F(IVHistoryFile, DamagedHistoryIsSetAsideAndTheMachineGoesOn)
{
    ASSERT_EQ(::mkdir(Common().c_str(), 0700), 0);
    for (const std::string& damaged : {std::string("<Hostnames><Host><Name>no declaration"), std::string("")}) {
        secretstest::WriteFile(File(), damaged);
        EXPECT_TRUE(GetIVHistory().empty());
        EXPECT_EQ(secretstest::ReadFile(File() + ".bad"), damaged);
        EXPECT_FALSE(secretstest::Exists(File()));
    }
    secretstest::WriteFile(File(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    AddIVToFile(U8("new"), U8("Relay"));
    EXPECT_EQ(Plain(GetIVHistory()), (Records{{"new", {"Relay"}}}));
}
