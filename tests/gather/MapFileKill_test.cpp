// A relay killed with SIGKILL in the middle of rewriting its site numbering: the map it finds at the next
// start is a whole one, and no number handed out before the kill is handed out again.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "GatherTestSupport.h"
#include "gather/URLToGatherIDMap.h"

using namespace gathertest;

namespace {

class MapFileKillTest : public GatherTest {};

URL SiteURL(int round, uint32_t n)
{
    const std::string text =
        "http://r.example.test:52311/cgi-bin/kivgather.exe/site" + std::to_string(round) + "_" + std::to_string(n);
    return URL(Ref(text));
}

}  // namespace

TEST_F(MapFileKillTest, KilledWriterLeavesAWholeMap)
{
    const FileLocation dir(Ref(Root()));
    // Rounds of: a child numbers sites as fast as it can, reporting each number it got, and is killed at
    // whatever point of a rewrite it has reached.
    uint32_t confirmed = 0;
    for (int round = 0; round < 5; ++round) {
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeEnds[0]);
            URLToGatherIDMap map(dir);
            for (uint32_t n = 1;; ++n) {
                const uint32_t id = map.GetOrAddID(SiteURL(round, n));
                if (::write(pipeEnds[1], &id, sizeof id) != sizeof id) ::_exit(1);
            }
        }
        ::close(pipeEnds[1]);
        uint32_t id = 0;
        for (int got = 0; got < 40; ++got) {
            ASSERT_EQ(::read(pipeEnds[0], &id, sizeof id), ssize_t(sizeof id));
            ASSERT_GT(id, confirmed) << "a number handed out again, or none (0)";
            confirmed = id;
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(pipeEnds[0]);

        EXPECT_FALSE(Exists(Root() + "/qvemapfile.xml.bad")) << "round " << round;
        URLToGatherIDMap reread(dir);
        // Every confirmed number was written before it was reported: the file holds it and counts past it.
        EXPECT_GT(reread.NextID(), confirmed) << "round " << round;
        EXPECT_EQ(reread.GetID(SiteURL(round, 40)), confirmed) << "round " << round;
    }
}
