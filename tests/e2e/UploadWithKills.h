#pragma once
// A file posted to the real relay in chunks while the relay is killed (SIGKILL) and started again at points
// drawn from a seeded generator: in the middle of a chunk's body, after a body before its answer, after an
// answer, and while the upload manager hands the finished file to the parent. Whatever the kill hits, no answer
// may fall below the size answered before it, and the parent must end up holding the file whole.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RelayUnderTest.h"

namespace e2e {

struct UploadWithKillsPlan {
    std::string sha1;     // of UploadWithKillsContent(bytes)
    std::size_t bytes = 0;
    std::size_t chunk = 0;
    int appendKills = 0;
    int handOverKills = 0;
    uint64_t seed = 0;
};

// The file's bytes: a fixed pattern, so that the case file can name its digest.
std::string UploadWithKillsContent(std::size_t bytes);

// Runs the plan; the failures (each naming the seed), empty when every check held. held: what the stub parent
// holds of uploads now.
std::vector<std::string> RunUploadWithKills(RelayUnderTest& relay, const UploadWithKillsPlan& plan,
                                            const std::function<std::string()>& held);

}  // namespace e2e
