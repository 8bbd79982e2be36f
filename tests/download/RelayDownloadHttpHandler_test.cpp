// What the download handler stores of a source's answer header in the download state.

#include <gtest/gtest.h>

#include "DownloadStateFixture.h"
#include "DownloadTestSupport.h"
#include "download/DownloadState.h"
#include "download/RelayDownloadHttpHandler.h"

using namespace downloadtest;

namespace {

URL Url(const std::string& text) { return URL(Ref(text)); }

}  // namespace

// The source's length is kept for a row that has no size of its own; a row with one already holds that length.
TEST(RelayDownloadHttpHandler, TheSourcesLengthIsStoredOnlyForARowWithoutASize)
{
    struct Case {
        NullOr<uint64_t> storedSize;
        const char* header;
        NullOr<uint64_t> contentLength;
    };
    // A 200 answer gives its length in content-length. The 206 rows carry no content-length field,
    // so their 3000 is the total after the slash in "bytes 0-2999/3000". Each form is tried
    // without and with a stored size, and a null expectation means the state must hold no length
    // for the row.
    const Case cases[] = {
        {NullOr<uint64_t>(), "http/1.0 200 OK\r\ncontent-length: 4096\r\n\r\n", NullOr<uint64_t>(4096)},
        {NullOr<uint64_t>(4096), "http/1.0 200 OK\r\ncontent-length: 4096\r\n\r\n", NullOr<uint64_t>()},
        {NullOr<uint64_t>(), "http/1.0 206 Partial Content\r\ncontent-range: bytes 0-2999/3000\r\n\r\n",
         NullOr<uint64_t>(3000)},
        {NullOr<uint64_t>(3000), "http/1.0 206 Partial Content\r\ncontent-range: bytes 0-2999/3000\r\n\r\n",
         NullOr<uint64_t>()},
    };
    for (const Case& c : cases) {
        // Settings, clock and state are built anew for each case, since every case uses the same
        // row 5, 1.
        TestDownloadSettings settings;
        InitializeDownloadState(settings, false);
        ManualClock clock;
        DownloadState state(settings, clock);
        const DownloadRequestTarget target =
            DownloadRequestTarget::Indexed(5, 1, Url("http://127.0.0.1:1/f"), NullOr<OpenSSLHashValue>(), c.storedSize);
        state.MarkQueued(target);
        // The size is given to the state as well as to the target, so both describe the same row.
        if (!c.storedSize.IsNull())
            state.SetSize(5, 1, c.storedSize.Value());
        const Interruptor never;
        RelayDownloadHttpHandler handler(target, target.GetURL().Value(), settings.ProgressFileLocation(target), state,
                                         never, 0);
        const std::string header = c.header;
        handler.SetHttpStatus(header.find(" 206 ") != std::string::npos ? 206 : 200);
        // The search is for this exact text, so a case with another content-length would not reach
        // SetContentLength.
        if (header.find("content-length: 4096") != std::string::npos)
            handler.SetContentLength(4096);
        handler.ProcessResponseHeader(Ref(header));
        const NullOr<uint64_t> stored = state.GetContentLength(5, 1);
        EXPECT_EQ(stored.IsNull(), c.contentLength.IsNull()) << c.header;
        // Value() is read only where both sides hold one; a mismatch in nullness has already been
        // reported by the expectation above, which lets the test run on.
        if (!stored.IsNull() && !c.contentLength.IsNull()) {
            EXPECT_EQ(stored.Value(), c.contentLength.Value()) << c.header;
        }
    }
}
