// A parent's download response body: it either fails with the reader's own error, or writes back to bytes that
// read to the same responses and write again unchanged.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/DataReader.h"
#include "core/DebuggableException.h"
#include "core/StringReceiver.h"
#include "download/DownloadRequestText.h"

namespace {

std::string Write(const std::vector<DownloadResponse>& responses)
{
    std::string bytes;
    StringReceiver out(bytes);
    WriteDownloadResponse(responses, out);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<DownloadResponse> responses;
    ConstDataReader reader(ConstData(data, data + size));
    try {
        responses = ReadDownloadResponse(reader);
    } catch (const DebuggableException&) {
        return 0;
    }
    const std::string once = Write(responses);
    ConstDataReader again(ConstData(once.data(), once.size()));
    const std::vector<DownloadResponse> reread = ReadDownloadResponse(again);
    if (!(reread == responses) || Write(reread) != once) std::abort();
    return 0;
}
