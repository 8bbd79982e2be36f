#include "DownloadTestSupport.h"

#include "core/DataReader.h"
#include "core/StringReceiver.h"
#include "download/DownloadRequestText.h"

namespace downloadtest {

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

std::string Str(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

OpenSSLHashValue Digest(int32_t nid, unsigned char byte)
{
    const unsigned size = nid == kNID_sha1 ? 20 : nid == kNID_sha256 ? 32 : nid == kNID_md5 ? 16 : 64;
    const std::string bytes(size, static_cast<char>(byte));
    return OpenSSLHashValue(ConstData(bytes.data(), bytes.size()), nid);
}

std::vector<DownloadRequestTarget> ReadRequest(const std::string& body)
{
    ConstDataReader reader(ConstData(body.data(), body.size()));
    return ReadDownloadRequest(reader);
}

std::vector<DownloadResponse> ReadResponse(const std::string& body)
{
    ConstDataReader reader(ConstData(body.data(), body.size()));
    return ReadDownloadResponse(reader);
}

std::string WriteRequest(const std::vector<DownloadRequestTarget>& targets)
{
    std::string out;
    StringReceiver receiver(out);
    WriteDownloadRequest(targets, receiver);
    return out;
}

std::string WriteResponse(const std::vector<DownloadResponse>& responses)
{
    std::string out;
    StringReceiver receiver(out);
    WriteDownloadResponse(responses, receiver);
    return out;
}

}  // namespace downloadtest
