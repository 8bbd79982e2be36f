// A child's download request body: it either fails with the reader's own error, or writes back to bytes that
// read to the targets as the text form keeps them and write again unchanged. The text form puts a target's
// SHA-1 digest in its third field and the other digests after the URL, so a target read from a line whose SHA-1
// field came later comes back with its SHA-1 digest first, the others in their order. A URL whose text is
// "null" is written as the word that means no URL, so such a target does not read back at all.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/DataReader.h"
#include "core/DebuggableException.h"
#include "core/StringReceiver.h"
#include "crypto/HashAlgorithmNames.h"
#include "download/DownloadRequestText.h"

namespace {

std::string Write(const std::vector<DownloadRequestTarget>& targets)
{
    std::string bytes;
    StringReceiver out(bytes);
    WriteDownloadRequest(targets, out);
    return bytes;
}

// The target as its line keeps it: the first SHA-1 digest first, the other digests after it in their order.
DownloadRequestTarget Kept(const DownloadRequestTarget& target)
{
    std::vector<OpenSSLHashValue> hashes = target.GetHashes();
    std::stable_partition(hashes.begin(), hashes.end(),
                          [](const OpenSSLHashValue& h) { return h.AlgorithmOrZero() == kNID_sha1; });
    return DownloadRequestTarget(target.GetActionID(), target.GetIndex(), hashes, target.GetSize(), target.GetURL());
}

bool NamesNoURL(const DownloadRequestTarget& target)
{
    return target.GetURL() && target.GetURL()->UTextWithFragment() == U8("null");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<DownloadRequestTarget> targets;
    ConstDataReader reader(ConstData(data, data + size));
    try {
        targets = ReadDownloadRequest(reader);
    } catch (const DebuggableException&) {
        return 0;
    }
    const std::string once = Write(targets);
    ConstDataReader again(ConstData(once.data(), once.size()));
    if (std::any_of(targets.begin(), targets.end(), NamesNoURL)) {
        try {
            ReadDownloadRequest(again);
        } catch (const NotADownloadRequestTarget&) {
            return 0;
        }
        std::abort();
    }
    std::vector<DownloadRequestTarget> kept;
    for (const DownloadRequestTarget& target : targets) kept.push_back(Kept(target));
    const std::vector<DownloadRequestTarget> reread = ReadDownloadRequest(again);
    if (!(reread == kept) || Write(reread) != once) std::abort();
    return 0;
}
