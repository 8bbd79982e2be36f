// The download values: kinds of targets, null-aware order, responses and keys, errors and states.

#include <gtest/gtest.h>

#include <set>

#include "DownloadTestSupport.h"
#include "download/CompletedDownload.h"
#include "download/DownloadError.h"
#include "download/DownloadStatus.h"
#include "download/DownloadValuesXML.h"
#include "formats/JSONValue.h"
#include "formats/XMLSerialize.h"
#include "logging/RequirementFailure.h"

using namespace downloadtest;

namespace {

const NullOr<ActionID> cNoAction;
const NullOr<uint32_t> cNoIndex;
const NullOr<uint64_t> cNoSize;
const NullOr<URL> cNoURL;

class TextCollector : public UTextReceiver<UTF8> {
public:
    void Receive(ConstArrayOf<uint8_t> units) override
    {
        text.append(reinterpret_cast<const char*>(units.begin()), units.Count());
    }
    std::string text;
};

template <class T>
std::string XMLText(const char* name, const T& value)
{
    TextCollector out;
    XMLWriter writer(out, static_cast<XMLWriter::XMLFormatStyle>(2));
    XMLSave(writer, Ref(name), value);
    return out.text;
}

}  // namespace

TEST(DownloadValues, KindsFollowTheMembersPresent)
{
    const URL u(U8("http://h/f"));
    EXPECT_TRUE(DownloadRequestTarget(uint32_t(1), cNoIndex, {}, cNoSize, cNoURL).IsURLRequest());
    EXPECT_TRUE(DownloadRequestTarget(uint32_t(1), uint32_t(1), {}, cNoSize, u).IsIndexed());
    EXPECT_TRUE(DownloadRequestTarget(uint32_t(1), cNoIndex, {SHA1(1)}, uint64_t(3), u).IsDynamic());

    struct Bad {
        const char* why;
        NullOr<ActionID> action;
        NullOr<uint32_t> index;
        std::vector<OpenSSLHashValue> hashes;
        NullOr<uint64_t> size;
        NullOr<URL> url;
    };
    const Bad bad[] = {
        {"URL without index, hashes or size", uint32_t(1), cNoIndex, {}, cNoSize, u},
        {"dynamic without hashes", uint32_t(1), cNoIndex, {}, uint64_t(3), u},
        {"dynamic without size", uint32_t(1), cNoIndex, {SHA1(1)}, cNoSize, u},
        {"index and hashes without URL", uint32_t(1), uint32_t(1), {SHA1(1)}, cNoSize, cNoURL},
        {"no action", cNoAction, uint32_t(1), {}, cNoSize, u},
        {"size alone", uint32_t(1), cNoIndex, {}, uint64_t(3), cNoURL},
    };
    for (const Bad& b : bad)
        EXPECT_THROW(DownloadRequestTarget(b.action, b.index, b.hashes, b.size, b.url), NotADownloadRequestTarget)
            << b.why;
    EXPECT_THROW(DownloadRequestTarget::Dynamic(1, std::vector<OpenSSLHashValue>{}, 3, u), NotADownloadRequestTarget);
}

TEST(DownloadValues, TargetOrder)
{
    const URL u(U8("u"));
    DownloadRequestTarget a = DownloadRequestTarget::Indexed(1, 1, u, SHA1(1), uint64_t(5));
    DownloadRequestTarget b = a;
    b.SetRetrievedSize(uint64_t(99));
    EXPECT_EQ(a, b);  // the retrieved size takes no part
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);

    const DownloadRequestTarget shortList = DownloadRequestTarget::Dynamic(1, {SHA1(1)}, 5, u);
    const DownloadRequestTarget longList = DownloadRequestTarget::Dynamic(1, {SHA1(1), SHA256(2)}, 5, u);
    EXPECT_TRUE(shortList < longList);
    EXPECT_FALSE(longList < shortList);

    const DownloadRequestTarget sized = DownloadRequestTarget::Indexed(1, 1, u, NullOr<OpenSSLHashValue>(), uint64_t(5));
    const DownloadRequestTarget unsized = DownloadRequestTarget::Indexed(1, 1, u, NullOr<OpenSSLHashValue>(), cNoSize);
    EXPECT_TRUE(sized < unsized);
    EXPECT_FALSE(unsized < sized);
    EXPECT_NE(sized, unsized);

    // The action decides first, then the hash list, the size, the index and the URL.
    const std::vector<DownloadRequestTarget> ordered{
        DownloadRequestTarget::Indexed(1, 9, URL(U8("z")), SHA1(1), uint64_t(1)),
        DownloadRequestTarget::Indexed(1, 1, URL(U8("a")), SHA1(2), uint64_t(1)),
        DownloadRequestTarget::Indexed(1, 1, URL(U8("a")), SHA1(2), uint64_t(2)),
        DownloadRequestTarget::Indexed(1, 2, URL(U8("a")), SHA1(2), uint64_t(2)),
        DownloadRequestTarget::Indexed(1, 2, URL(U8("b")), SHA1(2), uint64_t(2)),
        DownloadRequestTarget::URLRequest(2),
    };
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        EXPECT_TRUE(ordered[i] < ordered[i + 1]) << i;
        EXPECT_FALSE(ordered[i + 1] < ordered[i]) << i;
    }
    const std::set<DownloadRequestTarget> set(ordered.rbegin(), ordered.rend());
    EXPECT_EQ(std::vector<DownloadRequestTarget>(set.begin(), set.end()), ordered);
}

TEST(DownloadValues, ResponsesAndKeys)
{
    const DownloadRequestTarget target = DownloadRequestTarget::Dynamic(3, {SHA256(7), SHA1(7)}, 5, URL(U8("u")));
    const DownloadResponse response(target, DownloadResponse::Available);
    ASSERT_TRUE(response.hash);
    EXPECT_TRUE(*response.hash == SHA256(7));  // the first hash, not the SHA-1 one
    EXPECT_EQ(DownloadResponseKeys(target), DownloadResponseKeys(response));

    const DownloadResponse later(target, DownloadResponse::InProcess);
    EXPECT_NE(response, later);
    EXPECT_TRUE(response < later);
    EXPECT_EQ(DownloadResponseKeys(response), DownloadResponseKeys(later));
    EXPECT_FALSE(DownloadResponseKeys(response) < DownloadResponseKeys(later));

    // A response with a hash sorts before one without.
    const DownloadResponse noHash(uint32_t(3), uint32_t(1), NullOr<OpenSSLHashValue>(), DownloadResponse::Available);
    EXPECT_TRUE(response < noHash);
    EXPECT_TRUE(DownloadResponseKeys(response) < DownloadResponseKeys(noHash));

    const CompletedDownload done(target, CompletedDownload::Succeeded, SHA1(7), NullOr<DownloadError>());
    EXPECT_TRUE(done.hash && *done.hash == SHA1(7));
    EXPECT_TRUE(done.error.IsNull());
}

TEST(DownloadValues, ErrorsAndStates)
{
    const DownloadError error;
    EXPECT_EQ(error.code, DownloadError::Generic);
    EXPECT_TRUE(error.message.Ref().IsEmpty());
    EXPECT_EQ(error, DownloadError());
    EXPECT_NE(error, DownloadError(DownloadError::Generic, U8("x")));

    DownloadError::DownloadErrorCode code = DownloadError::Generic;
    DownloadError::SetErrorCode(U8("RemovedFromCache"), code);
    EXPECT_EQ(code, DownloadError::RemovedFromCache);
    EXPECT_THROW(DownloadError::SetErrorCode(U8("removedfromcache"), code), RequirementFailure);
    EXPECT_EQ(code, DownloadError::RemovedFromCache);

    EXPECT_EQ(TextToDownloadStatus(U8("QUEUED")), DownloadStatus::QUEUED);
    EXPECT_EQ(int(TextToDownloadStatus(U8("QUEUED"))), 5);
    EXPECT_THROW(TextToDownloadStatus(U8("queued")), InvalidDownloadStateStatus);
    EXPECT_EQ(Str(DownloadStatusToText(DownloadStatus::REQUEST_SUBMITTED)), "REQUEST_SUBMITTED");
    EXPECT_THROW(DownloadStatusToText(static_cast<DownloadStatus::State>(7)), InvalidDownloadStateStatus);
    EXPECT_THROW(DownloadStateFromNumber(-1), InvalidDownloadStateStatus);

    // The element and JSON readers go through the same texts.
    XMLElement element(U8("e"), {});
    element.AppendCharacters(U8("ActiveDownloadsNoSpace"));
    XMLLoad(element, code);
    EXPECT_EQ(code, DownloadError::ActiveDownloadsNoSpace);
    XMLElement state(U8("s"), {});
    state.AppendCharacters(U8("SUSPENDED"));
    DownloadStatus::State loaded = DownloadStatus::NEW;
    XMLLoad(state, loaded);
    EXPECT_EQ(loaded, DownloadStatus::SUSPENDED);
    const SharingPtr<JSONValue> json(new JSONString(CopiedUString<UTF8>(U8("Generic"))));
    JSONSerialize(json, code);
    EXPECT_EQ(code, DownloadError::Generic);
    const SharingPtr<JSONValue> unknown(new JSONString(CopiedUString<UTF8>(U8("Other"))));
    EXPECT_THROW(JSONSerialize(unknown, code), RequirementFailure);
    EXPECT_THROW(JSONSerialize(unknown, loaded), InvalidDownloadStateStatus);
}

TEST(DownloadValues, XMLFormsNameEveryPresentMember)
{
    DownloadRequestTarget target = DownloadRequestTarget::Dynamic(7, {SHA1(0x11), SHA256(0xaa)}, 5, URL(U8("http://h/a")));
    target.SetRetrievedSize(uint64_t(99));
    EXPECT_EQ(XMLText("Target", target),
              "<Target><ActionID>7</ActionID><Hashes hashAlgorithm=\"sha1\">" + std::string(40, '1') +
                  "</Hashes><Hashes hashAlgorithm=\"sha256\">" + std::string(64, 'a') +
                  "</Hashes><Size>5</Size><URL>http://h/a</URL></Target>");

    const DownloadStatus status(DownloadStatus::FAILED, Instant(0), 2,
                                DownloadError(DownloadError::ActiveDownloadsNoSpace, U8("full")));
    EXPECT_EQ(XMLText("Status", status),
              "<Status><State>FAILED</State><Timestamp>Thu, 01 Jan 1970 00:00:00 +0000</Timestamp>"
              "<RetryCount>2</RetryCount><Error><ErrorCode>ActiveDownloadsNoSpace</ErrorCode>"
              "<ErrorString>full</ErrorString></Error></Status>");
    EXPECT_EQ(XMLText("Status", DownloadStatus()),
              "<Status><State>NEW</State><Timestamp>Thu, 01 Jan 1970 00:00:00 +0000</Timestamp>"
              "<RetryCount>0</RetryCount></Status>");
}
