/*
 * Checks the mapping between client command names and numeric IDs in both directions, and two
 * predicates on the IDs. One table drives both directions; near misses and unnamed IDs must then
 * throw UnknownClientCommand. The helpers View and Text convert between std::string and the UTF-8
 * ranges that the functions take and return.
 */
#include "core/ClientCommand.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {
std::string Text(const UStringRef<UTF8>& t) { return std::string(t.begin(), t.end()); }
// The result is built from pointers into s, so s must live while it is used; a temporary lasts to
// the end of the calling expression.
UStringRef<UTF8> View(const std::string& s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    return UStringRef<UTF8>(p, p + s.size());
}
}  // namespace

TEST(ClientCommand, TheThirteenNamesAndIDs) {
    const struct {
        const char* name;
        uint32_t id;
    } table[] = {
        {"DownloadAvailable", 8}, {"DownloadCRC", 21},      {"ForceRefresh", 4},       {"ForceRefreshMV", 14},
        {"GatherAction", 2},      {"GatherActionMV", 13},   {"GatherHash", 9},         {"GatherHashMV", 16},
        {"Register", 7},          {"ResendReport", 12},     {"WakeOnLanForward", 20},  {"WakeFromDeepSleep", 22},
        {"PushNotification", 24},
    };
    for (const auto& row : table) {
        EXPECT_EQ(static_cast<uint32_t>(TextToCommandID(View(row.name))), row.id) << row.name;
        EXPECT_EQ(Text(CommandIDToText(static_cast<ClientCommandID>(row.id))), row.name);
    }
}

TEST(ClientCommand, NamesIgnoreCaseButNotSpaces) {
    EXPECT_EQ(TextToCommandID(View("forcerefreshmv")), ClientCommandForceRefreshMV);
    EXPECT_EQ(TextToCommandID(View("GATHERHASH")), ClientCommandGatherHash);
    EXPECT_EQ(Text(CommandIDToText(TextToCommandID(View("wAkEfRoMdEePsLeEp")))), "WakeFromDeepSleep");
    // A name must match over its whole length: these add a space, a letter or nothing at all, or
    // lack the last letter.
    for (const char* bad : {"Gather Hash", " Register", "Register ", "", "GatherHashMVX", "ForceRefreshM"})
        EXPECT_THROW(TextToCommandID(View(bad)), UnknownClientCommand) << bad;
}

TEST(ClientCommand, IDsWithoutANameAndTheTwoTests) {
    std::set<uint32_t> named = {2, 4, 7, 8, 9, 12, 13, 14, 16, 20, 21, 22, 24};
    // Running through 0 to 39 also tries the gaps between named IDs, such as 3, 10 and 23.
    for (uint32_t id = 0; id < 40; ++id) {
        const ClientCommandID c = static_cast<ClientCommandID>(id);
        if (named.count(id))
            EXPECT_NO_THROW(CommandIDToText(c));
        else
            EXPECT_THROW(CommandIDToText(c), UnknownClientCommand) << id;
        EXPECT_EQ(IsSendRefreshCommand(c), id == 4 || id == 14) << id;
        // True for 2 and 9, GatherAction and GatherHash; the IDs whose names end in MV, 13, 14 and
        // 16, give false.
        EXPECT_EQ(IsMVCommand(c), id == 2 || id == 9) << id;
    }
}
