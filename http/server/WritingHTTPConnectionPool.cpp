#include "http/server/WritingHTTPConnectionPool.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "core/AsciiNumerals.h"
#include "core/NotANumeral.h"
#include "core/NumeralTooLarge.h"
#include "formats/URLEncodedData.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPServerLogger.h"
#include "http/server/HTTPText.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/FileErrors.h"
#include "platform/FileItem.h"
#include "platform/MakeSafeSubLocation.h"
#include "text/StringAlgorithms.h"
#include "text/time/Instant.h"
#include "text/time/TimeText.h"
#include "text/time/TimeZone.h"

namespace {

uint64_t DecimalOrZero(const UStringRef<UTF8>& text)
{
    try {
        return ReadAsciiDecimalNumeral64(ConstData(text.begin(), text.begin() + text.SizeInUnits()));
    } catch (const NotANumeral&) {
        return 0;
    } catch (const NumeralTooLarge&) {
        return 0;
    }
}

bool ValidUTF8(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        unsigned extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= s.size()) return false;
        for (unsigned k = 1; k <= extra; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

bool IsRegularFile(const FileLocation& location)
{
    struct stat st;
    return ::stat(location.LibPath().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The location resolved (links followed) lies at or below the root, itself resolved.
bool InsideRoot(const FileLocation& location, const FileLocation& root)
{
    char resolved[PATH_MAX], base[PATH_MAX];
    if (!::realpath(location.LibPath().c_str(), resolved)) return false;
    if (!::realpath(root.LibPath().c_str(), base)) return false;
    std::string r(resolved), b(base);
    if (b.size() > 1 && b.back() == '/') b.pop_back();
    if (r == b) return true;
    if (b == "/") return true;
    return r.size() > b.size() && r.compare(0, b.size(), b) == 0 && r[b.size()] == '/';
}

HTTPResponse RangeNotSatisfiable(uint64_t length)
{
    HTTPResponse r = ErrorHTTPResponse(416);
    const std::string range = "bytes */" + std::to_string(length);
    r.Header(U8("Content-Range"), HTTPText::Ref(range));
    return r;
}

}  // namespace

HTTPThrottleSettings ReadThrottleSettings(const HTTPHeaders& headers, const IPAddressUnified& peer)
{
    HTTPThrottleSettings t;
    t.bytesPerSecond = DecimalOrZero(headers.ValueOrEmpty(U8("x-kiv-download-bytespersecond")));
    const std::string group = HTTPText::Std(headers.ValueOrEmpty(U8("x-kiv-download-throttlegroup")));
    if (HTTPText::EqualIgnoringCase(group, "ipaddress"))
        t.throttleGroup = CopiedUString<UTF8>(HTTPText::Ref(HTTPText::AddressText(peer)));
    else
        t.throttleGroup = CopiedUString<UTF8>(HTTPText::Ref(group));
    t.dynamic.enabled = DecimalOrZero(headers.ValueOrEmpty(U8("x-kiv-dynamic-enabled"))) != 0;
    t.dynamic.maxBytesPerSecond = DecimalOrZero(headers.ValueOrEmpty(U8("x-kiv-dynamic-maxbytespersecond")));
    t.dynamic.minBytesPerSecond = DecimalOrZero(headers.ValueOrEmpty(U8("x-kiv-dynamic-minbytespersecond")));
    const uint64_t p = DecimalOrZero(headers.ValueOrEmpty(U8("x-kiv-dynamic-percentage")));
    t.dynamic.percentage = static_cast<uint8_t>(p > 100 ? 100 : p);
    return t;
}

ByteRange ParseRangeHeader(const HTTPHeaders& headers)
{
    ByteRange range(0, ~uint64_t(0));
    const std::string value = HTTPText::Std(headers.ValueOrEmpty(U8("Range")));
    if (value.compare(0, 6, "bytes=") != 0) return range;
    const std::string rest = value.substr(6);
    const std::size_t dash = rest.find('-');
    if (dash == std::string::npos) return range;
    const UStringRef<UTF8> first = TrimAsciiWhitespace(HTTPText::Ref(rest.substr(0, dash)));
    const std::string tail = rest.substr(dash + 1);
    const UStringRef<UTF8> last = TrimAsciiWhitespace(HTTPText::Ref(tail));
    range.first = ReadAsciiDecimalNumeral64(ConstData(first.begin(), first.begin() + first.SizeInUnits()));
    if (!last.IsEmpty()) range.second = ReadAsciiDecimalNumeral64(ConstData(last.begin(), last.begin() + last.SizeInUnits()));
    if (range.first > range.second) throw InvalidRange();
    return range;
}

WritingHTTPConnectionPool::WritingHTTPConnectionPool(const HTTPServerConfiguration& configuration)
    : m_configuration(configuration), m_logger(*HTTPServerLogger::s_logger)
{
}

std::string WritingHTTPConnectionPool::CommonHeaders(const HTTPThrottleSettings& throttle) const
{
    const auto now = TimeToText(Instant::Now(), TimeZone::GMT());
    std::string block = "Date: " + std::string(now.CString(), now.Length()) + "\r\n";
    if (!m_configuration.UseKeepAlive) block += "Connection: close\r\n";
    if (m_configuration.DynamicThrottleEnabled && throttle.dynamic.enabled) block += "x-kiv-sendbackchannel: 1\r\n";
    if (block.size() > 256) block.resize(256);
    return block;
}

void WritingHTTPConnectionPool::Queue(const HTTPRequestPtr& request, std::unique_ptr<AsyncDataReader> reader,
                                      const HTTPThrottleSettings& throttle)
{
    m_connections.push_back(
        std::make_unique<WritingHTTPConnection>(request, std::move(reader), m_configuration, throttle, m_logger));
}

void WritingHTTPConnectionPool::SendResponse(const HTTPRequestPtr& request, const HTTPResponse& response)
{
    const HTTPThrottleSettings throttle = ReadThrottleSettings(request->headers, request->clientAddress);
    const std::string block = CommonHeaders(throttle);
    HTTPResponse copy = response;
    copy.Header(U8("Strict-Transport-Security"), U8("max-age=31536000; includeSubDomains"));
    if (m_configuration.AddSecurityHeaders) {
        copy.Header(U8("X-XSS-Protection"), U8("1; mode=block"));
        copy.Header(U8("X-Content-Type-Options"), U8("nosniff"));
    }
    Queue(request, std::make_unique<AsyncHTTPResponseReader>(copy, HTTPText::Bytes(block)), throttle);
}

void WritingHTTPConnectionPool::SendFile(const HTTPRequestPtr& request, const FileLocation& file, bool download)
{
    if (!IsRegularFile(file)) {
        SendResponse(request, ErrorHTTPResponse(404));
        return;
    }
    auto path = std::make_unique<FileReadingPath>();
    try {
        path->OpenExisting(file, false);
    } catch (const FileNotFoundError&) {
        SendResponse(request, ErrorHTTPResponse(404));
        return;
    } catch (const DirectoryNotFoundError&) {
        SendResponse(request, ErrorHTTPResponse(404));
        return;
    } catch (const FilePermissionError&) {
        SendResponse(request, ErrorHTTPResponse(403));
        return;
    } catch (...) {
        m_logger.Debug(HTTPText::Ref("Error opening " + file.LibPath() + ": " +
                                     HTTPText::Std(MakeDiagnosticMessage().Ref())));
        SendResponse(request, ErrorHTTPResponse(500));
        return;
    }
    const HTTPThrottleSettings throttle = ReadThrottleSettings(request->headers, request->clientAddress);
    ByteRange range(0, ~uint64_t(0));
    try {
        range = ParseRangeHeader(request->headers);
    } catch (const InvalidRange&) {
        SendResponse(request, RangeNotSatisfiable(path->Length()));
        return;
    } catch (const NotANumeral&) {
        // Suffix ranges and range lists are not served: the whole file.
    } catch (const NumeralTooLarge&) {
    }
    UnixPlatform::UnixFileInfo info;
    info.Set(file);
    Instant modified = info.ModificationTime();
    const Instant now = Instant::Now();
    if (now < modified) modified = now;
    const std::string block = CommonHeaders(throttle);

    HTTPResponse headers;
    headers.Header(U8("Strict-Transport-Security"), U8("max-age=31536000; includeSubDomains"));
    if (m_configuration.AddSecurityHeaders) {
        headers.Header(U8("X-XSS-Protection"), U8("1; mode=block"));
        headers.Header(U8("X-Content-Type-Options"), U8("nosniff"));
    }
    if (download) {
        headers.Header(U8("Content-Type"), U8("application/octet-stream"));
        headers.Header(U8("Content-Transfer-Encoding"), U8("Binary"));
        headers.Header(U8("Content-Disposition"), U8("attachment"));
    }

    std::unique_ptr<AsyncDataReader> reader;
    if (m_configuration.MaxFileTransfers != 0) {
        auto count = m_fileTransferCount.Acquire();
        if (*count < m_configuration.MaxFileTransfers) {
            auto counting = std::make_unique<AsyncCountingHTTPFileReader>(std::move(path), range, modified, headers,
                                                                          HTTPText::Bytes(block));
            counting->SetCounter(&m_fileTransferCount);
            ++*count;
            reader = std::move(counting);
        }
    } else {
        reader = std::make_unique<AsyncHTTPFileReader>(std::move(path), range, modified, headers,
                                                       HTTPText::Bytes(block));
    }
    if (reader) {
        Queue(request, std::move(reader), throttle);
    } else {
        if (path) path->Close();
        SendResponse(request, ErrorHTTPResponse(503));
    }
}

void WritingHTTPConnectionPool::SendFile(const HTTPRequestPtr& request, const URLPath& urlPath,
                                         const IANANamedTextEncoding&, bool download)
{
    FileLocation location;
    try {
        location = m_configuration.ServerRootPath;
        for (URLPathLoop loop(urlPath, URLPathLoop::AtStart); !loop.finished; ++loop) {
            const URLEncodedData segment(loop.current.UText());
            const AutoUString<UTF8> decoded = segment.DecodedUText();
            const std::string text = HTTPText::Std(decoded.Ref());
            if (text == ".." || text.find('\\') != std::string::npos || text.find('/') != std::string::npos ||
                text.find('\0') != std::string::npos || !ValidUTF8(text)) {
                SendResponse(request, ErrorHTTPResponse(400));
                return;
            }
            location = MakeSafeSubLocation(location, decoded.Ref());
        }
    } catch (const IllegalFileName&) {
        SendResponse(request, ErrorHTTPResponse(404));
        return;
    } catch (...) {
        SendResponse(request, ErrorHTTPResponse(400));
        return;
    }
    if (IsRegularFile(location) && !InsideRoot(location, m_configuration.ServerRootPath)) {
        SendResponse(request, ErrorHTTPResponse(404));
        return;
    }
    SendFile(request, location, download);
}

uint64_t WritingHTTPConnectionPool::ThrottleBPSPerConnection(uint64_t kbps) const
{
    if (kbps == 0) return 0;
    const uint64_t bytes = kbps * 1024;
    const uint64_t n = m_connections.size();
    if (n == 0) return bytes;
    const uint64_t share = bytes / n;
    return share ? share : 1;
}

double WritingHTTPConnectionPool::ThrottlePercentagePerConnection() const
{
    if (m_connections.empty()) return m_configuration.DynamicThrottlePercentage;
    return m_configuration.DynamicThrottlePercentage / static_cast<double>(m_connections.size());
}

ThrottleGroupCountMap WritingHTTPConnectionPool::GetThrottleGroupCountMap() const
{
    ThrottleGroupCountMap groups;
    for (const auto& c : m_connections) {
        const CopiedUString<UTF8>& g = c->ThrottleSettings().throttleGroup;
        if (!g.Ref().IsEmpty()) ++groups[g];
    }
    return groups;
}

void WritingHTTPConnectionPool::AddSocketsForSelect(SocketSet& set)
{
    const TimeMark now = TimeMark::Now();
    const uint64_t staticShare = ThrottleBPSPerConnection(m_configuration.ThrottleKBPS);
    const uint64_t maxShare = ThrottleBPSPerConnection(m_configuration.DynamicThrottleMaxKBPS);
    const uint64_t minShare = ThrottleBPSPerConnection(m_configuration.DynamicThrottleMinKBPS);
    const double loadShare = ThrottlePercentagePerConnection();
    const ThrottleGroupCountMap groups = GetThrottleGroupCountMap();
    for (auto& c : m_connections) {
        const bool loopback = c->Request().clientAddress.isLoopbackAddress();
        c->UpdateBandwidthThrottling(maxShare, minShare, loadShare, loopback ? 0 : staticShare, groups);
        const int32_t s = c->Request().connection.Descriptor();
        if (c->WantsRead()) set.AddReadSocket(s);
        if (c->WantsWrite(now)) set.AddWriteSocket(s);
    }
}

void WritingHTTPConnectionPool::PumpSockets(const SocketSet& set, TimeMark now)
{
    for (auto i = m_connections.begin(); i != m_connections.end();) {
        WritingHTTPConnection& c = **i;
        try {
            const int32_t s = c.Request().connection.Descriptor();
            if (set.ReadyForRead(s)) c.Read(now);
            if (!c.IsClosed() && set.ReadyForWrite(s)) c.Write(now);
            c.CheckIdle(now);
            if (c.IsClosed()) {
                i = m_connections.erase(i);
                continue;
            }
            ++i;
        } catch (...) {
            m_logger.Debug(HTTPText::Ref("PumpSockets write error with client " +
                                         HTTPText::AddressText(c.Request().clientAddress) + ": " +
                                         HTTPText::Std(MakeDiagnosticMessage().Ref())));
            // Whatever part of the answer went out, the rest never will: the connection cannot carry another.
            (*i)->ResetConnection();
            i = m_connections.erase(i);
        }
    }
}

void WritingHTTPConnectionPool::CloseAll() { m_connections.clear(); }
