#include "platform/StoragePath.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "platform/BuiltInLocation.h"
#include "platform/FileOperations.h"
#include "platform/WellKnownNames.h"

using namespace filetest;

// Runs first in this executable: nothing is set yet.
TEST(StoragePath, AAUnsetBases)
{
    EXPECT_THROW(StoragePath::GetStorageLocation(), UnsetStorageLocation);
    EXPECT_THROW(StoragePath::GetLibLocation(), UnsetLibLocation);
    EXPECT_EQ(StoragePath::GetExecutableLocation(), nullptr);
    EXPECT_FALSE(StoragePath::Create());
    EXPECT_THROW(StoragePath::GetUIAppLocation(), UnsetExecutableLocation);
}

TEST(StoragePath, DerivedLocationsAreKept)
{
    TempDir dir;
    StoragePath::SetStorageLocation(dir.Location());
    EXPECT_EQ(PathOf(StoragePath::GetDataLocation()), dir / "__KIVData");
    EXPECT_EQ(PathOf(StoragePath::GetGlobalLocation()), dir / "__KIVData/__Global");
    EXPECT_EQ(PathOf(StoragePath::GetLogLocation()), dir / "__KIVData/__Global/Logs");
    EXPECT_EQ(PathOf(StoragePath::GetRelayChainLocation()), dir / "__KIVData/__Global/RelayChain");
    EXPECT_EQ(PathOf(StoragePath::GetTemporaryLocation()), dir / "__KIVData");
    EXPECT_TRUE(StoragePath::Create());
    EXPECT_TRUE(Exists(dir / "__KIVData/__Global/Logs"));
    EXPECT_TRUE(Exists(dir / "__KIVData/__Global/RelayChain"));

    StoragePath::SetStorageLocation(Loc("/elsewhere"));
    EXPECT_EQ(PathOf(StoragePath::GetGlobalLocation()), dir / "__KIVData/__Global");
    EXPECT_EQ(PathOf(StoragePath::GetStorageLocation()), "/elsewhere");

    const DateRecord date(5, Month(3), 2024);
    EXPECT_EQ(Str(StoragePath::GetLogFileBaseName(date)), "20240305");
    EXPECT_EQ(PathOf(StoragePath::GetLogFileLocation(date)), dir / "__KIVData/__Global/Logs/20240305.log");
    EXPECT_EQ(PathOf(StoragePath::GetBackupLogFileLocation(date)), dir / "__KIVData/__Global/Logs/20240305.bkg");

    CreateDirectoryTree(dir.Location("__KIVData/sub"));
    StoragePath::DeleteIfEqualToOrBelowDataLocation(dir.Location("__KIVData/sub"));
    EXPECT_FALSE(Exists(dir / "__KIVData/sub"));
    WriteFile(dir / "outside", "x");
    StoragePath::DeleteIfEqualToOrBelowDataLocation(dir.Location("outside"));
    EXPECT_TRUE(Exists(dir / "outside"));

    StoragePath::SetExecutableLocation(Loc("/opt/bin/relay"));
    EXPECT_EQ(PathOf(StoragePath::GetUIAppLocation()), "/opt/bin/XKIVClientUI");
    EXPECT_EQ(PathOf(StoragePath::GetUITriggerAppLocation()), "/opt/bin/TriggerClientUI");
}

TEST(StoragePath, NamesAndDates)
{
    uint32_t y = 9, m = 9, d = 9;
    EXPECT_TRUE(StoragePath::GetDateFromNameInFileLocation(Loc("/l/20240305.log"), y, m, d));
    EXPECT_EQ(y, 2024u);
    EXPECT_EQ(m, 3u);
    EXPECT_EQ(d, 5u);
    EXPECT_TRUE(StoragePath::GetDateFromNameInFileLocation(Loc("/l/12345678901.log"), y, m, d));
    EXPECT_EQ(y, 1234567u);
    EXPECT_EQ(m, 89u);
    EXPECT_EQ(d, 1u);
    EXPECT_TRUE(StoragePath::GetDateFromNameInFileLocation(Loc("/l/123"), y, m, d));
    EXPECT_EQ(y, 0u);
    EXPECT_EQ(m, 1u);
    EXPECT_EQ(d, 23u);
    y = 7;
    EXPECT_FALSE(StoragePath::GetDateFromNameInFileLocation(Loc("/l/abc.log"), y, m, d));
    EXPECT_EQ(y, 7u);

    for (const char* name : {"__report", "__del_x", "__Report"})
        EXPECT_TRUE(StoragePath::IsReservedFileLocation(Loc(std::string("/d/") + name))) << name;
    for (const char* name : {"__ok_file", "__OK_file", "report"})
        EXPECT_FALSE(StoragePath::IsReservedFileLocation(Loc(std::string("/d/") + name))) << name;

    EXPECT_EQ(Str(StoragePath::ConditionNameComponent(U8("a/b/c"))), "b/c");
    EXPECT_EQ(Str(StoragePath::ConditionNameComponent(U8("a\\b"))), "b");
    EXPECT_EQ(Str(StoragePath::ConditionNameComponent(U8("abc"))), "abc");
    EXPECT_EQ(Str(StoragePath::ConditionNameComponent(Ref(std::string("abc\0", 4)))), "abc");

    EXPECT_EQ(PathOf(StoragePath::GetNotationFileLocation(Loc("/d"), Loc("/x/site.ywm"))), "/d/site.dat");
    EXPECT_EQ(PathOf(StoragePath::GetTempNotationFileLocation(Loc("/d"), Loc("/x/site.ywm"))), "/d/site.tmp");
    EXPECT_EQ(PathOf(StoragePath::TempProfileFileLocation(Loc("/d"))), "/d/__ofile.htm");
    EXPECT_EQ(PathOf(StoragePath::MakeTempFileLocation(Loc("/d"), U8("n"))), "/d/__n");
    EXPECT_EQ(PathOf(StoragePath::StageLocation(Loc("/d"), FileName(U8("s")))), "/d/s");
}

TEST(WellKnownNames, ExactTexts)
{
    EXPECT_TRUE(cRESERVED_FILE_EXTENSION_SITE_DATA == U8(""));
    EXPECT_TRUE(cRESERVED_FILE_EXTENSION_PREFERENCES == U8(""));
    EXPECT_TRUE(cRESERVED_FILE_EXTENSION_PROFILE == U8(""));
    EXPECT_TRUE(cRESERVED_SITE_MASTHEAD == U8("Masthead"));
    EXPECT_TRUE(cRESERVED_SITE_ALTERNATE_MASTHEAD == U8("masthead"));
    EXPECT_TRUE(cRESERVED_SITE_MASTHEAD != cRESERVED_SITE_ALTERNATE_MASTHEAD);
    EXPECT_TRUE(cRESERVED_CLIENT_KEYSTORAGE_KEY == U8("__ClientKey.pvk"));
}

TEST(BuiltInLocation, RootGoesInFrontOnlyWhenSet)
{
    const char* saved = std::getenv("KIV_ROOT");
    const std::string keep = saved ? saved : "";
    unsetenv("KIV_ROOT");
    EXPECT_EQ(BuiltInPath("/var/opt/KIVRelay/"), "/var/opt/KIVRelay/");
    EXPECT_EQ(PathOf(BuiltInLocation(U8("/var/log/KIVRelay.log"))), "/var/log/KIVRelay.log");
    setenv("KIV_ROOT", "", 1);
    EXPECT_EQ(BuiltInPath("/var/tmp"), "/var/tmp");
    setenv("KIV_ROOT", "/tmp/root/", 1);
    EXPECT_EQ(BuiltInPath("/var/opt/KIVRelay/"), "/tmp/root/var/opt/KIVRelay/");
    EXPECT_EQ(BuiltInPath("relative"), "relative");
    EXPECT_EQ(PathOf(BuiltInLocation(U8("/opt/KIVClient/bin/"))), "/tmp/root/opt/KIVClient/bin");
    if (saved)
        setenv("KIV_ROOT", keep.c_str(), 1);
    else
        unsetenv("KIV_ROOT");
}
