// The order of a download's sources over the two settings, the three kinds of target and a missing parent.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/DownloadSourceLoop.h"
#include "download/DownloadStateFixture.h"
#include "download/DownloadTestSupport.h"

using namespace downloadtest;

namespace {

// Steps a fresh loop to its end and returns the URLs in the order they were offered, so a test
// checks order and count in one comparison. A target with no source gives an empty vector, because
// done is tested before currentURL is read.
std::vector<std::string> Walk(const DownloadRequestTarget& target, const TestDownloadSettings& settings,
                              const NullOr<URL>& parent)
{
    std::vector<std::string> urls;
    DownloadSourceLoop loop(target, settings, parent);
    for (; !loop.done; ++loop)
        urls.push_back(Str(loop.currentURL.UTextWithFragment()));
    ++loop;  // a finished loop stays finished
    EXPECT_TRUE(loop.done);
    return urls;
}

const NullOr<URL> kParent = URL(U8("http://parent:52311/"));
const DownloadRequestTarget kIndexed =
    DownloadRequestTarget::Indexed(1234, 1, URL(U8("http://site/a.bin")), SHA1(1), NullOr<uint64_t>(10));
// Carries two digests; the parent path expected below holds the SHA-256 one and neither the SHA-1
// nor the action ID.
const DownloadRequestTarget kDynamic =
    DownloadRequestTarget::Dynamic(1234, std::vector<OpenSSLHashValue>{SHA256(2), SHA1(3)}, 10, URL(U8("http://site/d")));

}  // namespace

TEST(DownloadSourceLoop, IndexedAndDynamicOverTheSettings)
{
    const std::string dynamicPath = "http://parent:52311/qvmirror/downloads/sha256/" + SHA256(2).AsHexString();
    // Where both sources are allowed the parent comes before the target's own URL. Action 1234
    // with index 1 gives the parent path ending in 1234/1.
    struct Case {
        bool fromParent, fromInternet;
        std::vector<std::string> indexed, dynamic;
    } cases[] = {
        {true, true, {"http://parent:52311/qvmirror/downloads/1234/1", "http://site/a.bin"}, {dynamicPath, "http://site/d"}},
        {false, true, {"http://site/a.bin"}, {"http://site/d"}},
        {true, false, {"http://parent:52311/qvmirror/downloads/1234/1"}, {dynamicPath}},
        {false, false, {}, {}},
    };
    for (const Case& c : cases) {
        TestDownloadSettings settings;
        settings.fromParent = c.fromParent;
        settings.fromInternet = c.fromInternet;
        // On a failure the two flags print as digits: "10" is the row with the parent only.
        EXPECT_EQ(Walk(kIndexed, settings, kParent), c.indexed) << c.fromParent << c.fromInternet;
        EXPECT_EQ(Walk(kDynamic, settings, kParent), c.dynamic) << c.fromParent << c.fromInternet;
    }
}

TEST(DownloadSourceLoop, NoParentAndURLRequests)
{
    TestDownloadSettings settings;
    // Relies on the default settings allowing the internet source, as nothing is set before this
    // call.
    EXPECT_EQ(Walk(kIndexed, settings, NullOr<URL>()), std::vector<std::string>{"http://site/a.bin"});
    const DownloadRequestTarget list = DownloadRequestTarget::URLRequest(1234);
    // A URL request has no URL of its own to fall back on.
    EXPECT_TRUE(Walk(list, settings, NullOr<URL>()).empty());
    // With both settings off the indexed and dynamic targets have no source, yet a URL request
    // must still go to the parent.
    settings.fromParent = false;
    settings.fromInternet = false;
    EXPECT_EQ(Walk(list, settings, kParent),
              std::vector<std::string>{"http://parent:52311/qvmirror/downloads/1234/dl_1234"});
}
