// The download request plug-in as the running relay serves it: answers over the relay's port, and the
// download state the relay made at start-up.

#include <gtest/gtest.h>
#include <signal.h>

#include "RelayProcess.h"
#include "platform/SQLite.h"

using namespace relaytest;

namespace {

// The slash is added here, so callers pass the path without a leading one.
std::string Url(const RelayRoot& root, const std::string& path)
{
    return "http://127.0.0.1:" + std::to_string(root.Port()) + "/" + path;
}

// Gives one string per result row, in the order SQLite yields them, with columns joined by "|" and
// a null written as NULL: the values 7 and null become "7|NULL". A "|" inside a value is not
// escaped.
std::vector<std::string> Rows(const std::string& database, const std::string& select)
{
    SQLite::AutoDatabase db = SQLite::open_read_only(database.c_str());
    std::vector<std::string> rows;
    // The callback captures nothing so that it can convert to a plain function pointer; the vector
    // therefore reaches it through the last argument, as `out`.
    SQLite::exec(db, select.c_str(),
                 [](void* out, int n, char** values, char**) {
                     std::string row;
                     for (int i = 0; i < n; ++i)
                         row += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
                     static_cast<std::vector<std::string>*>(out)->push_back(row);
                     // Zero lets SQLite go on to the next row; any other value would abort the
                     // query.
                     return 0;
                 },
                 &rows);
    return rows;
}

}  // namespace

TEST(RelayDownloadRequest, AnswersPostsRefusesGetsAndKeepsItsStateFile)
{
    RelayRoot root;
    root.WriteSettings();
    RelayProcess relay(root, Launch());
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();

    // An empty "Content-Type:" makes curl drop the form type it otherwise sends with
    // --data-binary.
    const CurlResult empty =
        Curl(root, {"--data-binary", "0\n", "-H", "Content-Type:", Url(root, "cgi-bin/DownloadRequest")});
    EXPECT_EQ(empty.headers.compare(0, 12, "HTTP/1.1 200"), 0) << empty.headers;
    EXPECT_NE(empty.headers.find("Content-Type: text/plain; charset=UTF-8"), std::string::npos) << empty.headers;
    EXPECT_EQ(empty.body, "0\n");

    // With no data option curl sends a GET.
    const CurlResult get = Curl(root, {Url(root, "cgi-bin/DownloadRequest")});
    EXPECT_EQ(get.headers.compare(0, 12, "HTTP/1.1 405"), 0) << get.headers;
    EXPECT_EQ(get.body, "Only HTTP POSTs are allowed.");

    // The relay must have exited before the databases are read, since the last check depends on
    // what shut-down writes.
    relay.Signal(SIGTERM);
    EXPECT_EQ(relay.WaitExit(), 0) << relay.Stderr();

    // Made at start-up: schema version 7 with its five tables; the empty post wrote no row.
    const std::string state = root.RelayDir() + "/Mirror Server/config/DownloadState.db";
    EXPECT_EQ(Rows(state, "select IVALUE from DBINFO where NAME = 'VERSION'"), std::vector<std::string>{"7"});
    // Indexes have a type of their own in sqlite_master and are not counted.
    EXPECT_EQ(Rows(state, "select count(*) from sqlite_master where type = 'table'"), std::vector<std::string>{"5"});
    EXPECT_EQ(Rows(state, "select count(*) from URL_REQUESTS"), std::vector<std::string>{"0"});
    // The cache's index was saved at shut-down.
    EXPECT_EQ(Rows(root.RelayDir() + "/Mirror Server/config/DownloadCache.db", "select count(*) from FILES"),
              std::vector<std::string>{"0"});
}
