// A child's download request body: it either fails with the reader's own error, or writes back to bytes that
// read to the same targets and write again unchanged.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/DataReader.h"
#include "core/DebuggableException.h"
#include "core/StringReceiver.h"
#include "download/DownloadRequestText.h"

namespace {

std::string Write(const std::vector<DownloadRequestTarget>& targets)
{
    std::string bytes;
    StringReceiver out(bytes);
    WriteDownloadRequest(targets, out);
    return bytes;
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
    const std::vector<DownloadRequestTarget> reread = ReadDownloadRequest(again);
    if (!(reread == targets) || Write(reread) != once) std::abort();
    return 0;
}
