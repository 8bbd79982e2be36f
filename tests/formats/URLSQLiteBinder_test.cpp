/*
 * Writes a URL to an in-memory SQLite table and checks that it reads back with the same spelling
 * and is stored as text.
 */
#include "formats/URLSQLiteBinder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(URLSQLiteBinder, StoresTheTextAsWrittenAndReadsItBack)
{
    SQLite::AutoDatabase db = SQLite::open_db(":memory:");
    SQLite::exec(db, "create table u (url)");
    const URL url(U8("HTTP://Host:80/a%7eb?q#frag"));
    SQLite::AutoStmt insert = SQLite::prepare(db, "insert into u values (?)");
    SQLite::bind(insert, 1, url);
    // Written as Stepper(insert), this would declare a variable instead of running the statement.
    SQLite::Stepper(insert.Get());
    SQLite::AutoStmt query = SQLite::prepare(db, "select url, typeof(url) from u");
    SQLite::Stepper row(query);
    const URL back = SQLite::column<URL>(query, 0);
    EXPECT_TRUE(back.UTextWithFragment() == url.UTextWithFragment());
    EXPECT_STREQ(reinterpret_cast<const char*>(SQLite::column_text(query, 1)), "text");
}

}  // namespace
