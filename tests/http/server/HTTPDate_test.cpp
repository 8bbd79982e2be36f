// The dates of HTTP heads: the three forms of a second, and the kept current second.

#include "http/server/HTTPDate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "text/time/TimeText.h"

namespace {

std::string S(std::string_view text) { return std::string(text); }

Instant AtSecond(int64_t second) { return Instant(second * 1000000); }

}  // namespace

TEST(HTTPDate, TheFormsOfGivenSeconds)
{
    const struct {
        int64_t second;
        const char* text;
        const char* gmt;
        const char* mail;
    } cases[] = {
        {784111777, "Sun, 06 Nov 1994 08:49:37 +0000", "Sun, 06 Nov 1994 08:49:37 GMT", "06 Nov 1994 08:49:37 +0000"},
        {0, "Thu, 01 Jan 1970 00:00:00 +0000", "Thu, 01 Jan 1970 00:00:00 GMT", "01 Jan 1970 00:00:00 +0000"},
        {951868799, "Tue, 29 Feb 2000 23:59:59 +0000", "Tue, 29 Feb 2000 23:59:59 GMT", "29 Feb 2000 23:59:59 +0000"},
        {1798502400, "Tue, 29 Dec 2026 00:00:00 +0000", "Tue, 29 Dec 2026 00:00:00 GMT", "29 Dec 2026 00:00:00 +0000"},
        {253402300799, "Fri, 31 Dec 9999 23:59:59 +0000", "Fri, 31 Dec 9999 23:59:59 GMT",
         "31 Dec 9999 23:59:59 +0000"},
    };
    for (const auto& c : cases) {
        const HTTPDate date = HTTPDate::Of(AtSecond(c.second));
        EXPECT_EQ(date.Second(), c.second);
        EXPECT_EQ(S(date.Text()), c.text) << c.second;
        EXPECT_EQ(S(date.GMTText()), c.gmt) << c.second;
        EXPECT_EQ(S(date.MailText()), c.mail) << c.second;
    }
    // A fraction of a second is dropped, before 1970 too, as TimeToText drops it.
    for (const int64_t us : {int64_t(1500000), int64_t(-1), int64_t(-1500000), int64_t(-86400000001)}) {
        const auto text = TimeToText(Instant(us), TimeZone::GMT());
        EXPECT_EQ(S(HTTPDate::Of(Instant(us)).Text()), std::string(text.CString(), text.Length())) << us;
    }
    EXPECT_EQ(HTTPDate::Of(Instant(-1)).Second(), -1);
    EXPECT_EQ(HTTPDate::Of(Instant(1999999)).Second(), 1);
}

// Now is the text of the second it was read in, whether or not the loop refreshed it, and follows the clock
// when the second turns with no refresh between.
TEST(HTTPDate, NowIsTheDateOfItsSecondAndFollowsTheClock)
{
    auto read = [] {
        for (;;) {
            const std::time_t before = std::time(nullptr);
            const HTTPDate date = HTTPDate::Now();
            if (std::time(nullptr) == before) {
                EXPECT_EQ(date.Second(), int64_t(before));
                EXPECT_EQ(S(date.Text()), S(HTTPDate::Of(AtSecond(before)).Text()));
                return date.Second();
            }
        }
    };
    const int64_t first = read();
    HTTPDate::Refresh();
    read();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::time(nullptr) == first && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(read(), first);
}
