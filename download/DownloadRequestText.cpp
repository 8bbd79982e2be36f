#include "download/DownloadRequestText.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/AsciiNumerals.h"
#include "core/Buffer.h"
#include "core/LineMaker.h"
#include "crypto/HashAlgorithmNames.h"
#include "download/VersionedObjectListReceiver.h"
#include "formats/URLEncoder.h"
#include "text/MakeUString.h"
#include "text/PercentCoding.h"

namespace {

// An over-long line is quoted only this far in NotADownloadResponse.
constexpr unsigned cQuotedLineBytes = 256;

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

std::string Std(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

ConstData Bytes(const UStringRef<UTF8>& text) { return ConstData(text.begin(), text.end()); }

const unsigned char* Begin(const UStringRef<UTF8>& text) { return text.begin(); }
const unsigned char* End(const UStringRef<UTF8>& text) { return text.end(); }

bool IsNull(const UStringRef<UTF8>& value)
{
    return value.SizeInUnits() == 4 && std::memcmp(value.begin(), "null", 4) == 0;
}

// The first of c at or after p, or end.
const unsigned char* Find(const unsigned char* p, const unsigned char* end, unsigned char c)
{
    if (p >= end) return end;
    const void* found = std::memchr(p, c, static_cast<std::size_t>(end - p));
    return found != nullptr ? static_cast<const unsigned char*>(found) : end;
}

bool IsWritable(const OpenSSLHashValue& hash) { return hash.HasData() && hash.HasAlgorithm(); }

void AppendHex(std::string& out, ConstData bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    const std::size_t at = out.size();
    out.resize(at + 2 * bytes.Length());
    char* hex = &out[at];
    for (const unsigned char byte : bytes) {
        *hex++ = kDigits[byte >> 4];
        *hex++ = kDigits[byte & 0x0F];
    }
}

void AppendHash(std::string& out, const OpenSSLHashValue& hash)
{
    const UStringRef<UTF8> name = LookupHashAlgorithmName(hash.AlgorithmOrZero());
    out.append(reinterpret_cast<const char*>(name.begin()), name.SizeInUnits());
    out += '=';
    AppendHex(out, hash.Bytes());
}

void AppendNumber(std::string& out, const NullOr<uint32_t>& value)
{
    if (!value) {
        out += "null";
        return;
    }
    const auto numeral = MakeAsciiDecimalNumeral(*value);
    out.append(numeral.AsConstData().Chars(), numeral.AsConstData().Length());
}

void AppendNumber(std::string& out, const NullOr<uint64_t>& value)
{
    if (!value) {
        out += "null";
        return;
    }
    const auto numeral = MakeAsciiDecimalNumeral64(*value);
    out.append(numeral.AsConstData().Chars(), numeral.AsConstData().Length());
}

// The first of c at or after p, or end: looked for a byte at a time over a field's first bytes (most fields are
// shorter than a call to memchr costs), by memchr beyond (a URL).
const unsigned char* FindNear(const unsigned char* p, const unsigned char* end, unsigned char c)
{
    const unsigned char* const near = end - p > 16 ? p + 16 : end;
    for (; p < near; ++p)
        if (*p == c) return p;
    return Find(p, end, c);
}

// A field of a line read by position, as NextKey and NextValue cut it: the value, and where the next field
// starts.
struct Scanner {
    explicit Scanner(const UStringRef<UTF8>& line) : position(Begin(line)), end(End(line)) {}

    UStringRef<UTF8> Value()
    {
        const unsigned char* const equals = FindNear(position, end, '=');
        if (equals == end) throw NextKeyOrValueException();
        position = FindNear(equals, end, ',');
        return UStringRef<UTF8>(equals + 1, position);
    }

    // Key and Value at once: the "=" looked for once.
    UStringRef<UTF8> KeyAndValue(UStringRef<UTF8>& value)
    {
        const unsigned char* const equals = FindNear(position, end, '=');
        if (equals == end) throw NextKeyOrValueException();
        const UStringRef<UTF8> key(position == equals ? position : position + 1, equals);
        position = FindNear(equals, end, ',');
        value = UStringRef<UTF8>(equals + 1, position);
        return key;
    }

    bool AtEnd() const { return position == end; }

    const unsigned char* position;
    const unsigned char* end;
};

NullOr<uint32_t> Read32(const UStringRef<UTF8>& value)
{
    if (IsNull(value)) return NullOr<uint32_t>();
    return ReadAsciiDecimalNumeral(Bytes(value));
}

NullOr<uint64_t> Read64(const UStringRef<UTF8>& value)
{
    if (IsNull(value)) return NullOr<uint64_t>();
    return ReadAsciiDecimalNumeral64(Bytes(value));
}

// The algorithms a line has named so far. Six are known and an unknown one fails the line at once, so a line
// that is still being read has named at most seven.
class SeenAlgorithms {
public:
    // False when the algorithm was named before.
    bool Insert(int32_t nid)
    {
        for (std::size_t i = 0; i < m_count; ++i)
            if (m_nids[i] == nid) return false;
        if (m_count == m_nids.size()) throw NotADownloadRequestTarget();
        m_nids[m_count++] = nid;
        return true;
    }

private:
    std::array<int32_t, 8> m_nids{};
    std::size_t m_count = 0;
};

// Each byte's value as a hexadecimal digit, -1 for any other: a digest is 40 to 128 digits a target.
struct HexDigits {
    constexpr HexDigits() : value()
    {
        for (int i = 0; i < 256; ++i) value[i] = -1;
        for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<signed char>(i);
        for (int i = 0; i < 6; ++i) {
            value['a' + i] = static_cast<signed char>(10 + i);
            value['A' + i] = static_cast<signed char>(10 + i);
        }
    }
    signed char value[256];
};
constexpr HexDigits cHexDigits;

int HexValue(unsigned char digit) { return cHexDigits.value[digit]; }

// MakeOpenSSLHashValueFromHex, appended to the list, without its filter for the usual digest: whole bytes of
// hexadecimal digits that fit. Anything else (a lone digit, a bad character, more than fits) is left to it, for
// its own answer.
void AppendHashFromHex(std::vector<OpenSSLHashValue>& hashes, const UStringRef<UTF8>& hex, int32_t nid)
{
    const std::size_t length = hex.SizeInUnits();
    if (length % 2 == 0 && length <= 2 * OpenSSLHashValue::kMaxSize) {
        unsigned char bytes[OpenSSLHashValue::kMaxSize];
        const unsigned char* digit = hex.begin();
        int bad = 0;
        // Every digit first, the one test after: a digest is rarely wrong.
        std::size_t i = 0;
        for (; i < length / 2; ++i, digit += 2) {
            const int high = HexValue(digit[0]);
            const int low = HexValue(digit[1]);
            bad |= high | low;
            bytes[i] = static_cast<unsigned char>((high & 0x0F) << 4 | (low & 0x0F));
        }
        if (bad >= 0) {
            // Made in its place in the list, not copied there.
            hashes.emplace_back(nid);
            hashes.back().SetData(ConstData(bytes, bytes + i));
            return;
        }
    }
    hashes.push_back(MakeOpenSSLHashValueFromHex(Bytes(hex), nid));
}

// One hash field of a target line, appended to the list unless its value is "null".
int32_t HashFieldNID(const UStringRef<UTF8>& key, SeenAlgorithms& seen)
{
    // The name every line has, before the general look-up (any case, prefixes, dashes).
    const bool sha1 = key.SizeInUnits() == 4 && std::memcmp(key.begin(), "sha1", 4) == 0;
    const int32_t nid = sha1 ? kNID_sha1 : LookupHashAlgorithmNID(key);
    if (!seen.Insert(nid)) throw DownloadRequestTargetHashAlgorithmsNotUnique();
    if (nid == 0) throw InvalidHashAlgorithmName(key);
    return nid;
}

void ReadHashField(Scanner& scanner, std::vector<OpenSSLHashValue>& hashes, SeenAlgorithms& seen)
{
    // The usual value, whole bytes of hexadecimal digits up to the "," or the line's end, is decoded as it is
    // cut: its digits are read once. Any other value is cut first and decoded (or refused) as a whole.
    const unsigned char* const end = scanner.end;
    const unsigned char* const equals = FindNear(scanner.position, end, '=');
    if (equals == end) throw NextKeyOrValueException();
    const UStringRef<UTF8> key(scanner.position == equals ? scanner.position : scanner.position + 1, equals);
    unsigned char bytes[OpenSSLHashValue::kMaxSize];
    std::size_t length = 0;
    const unsigned char* p = equals + 1;
    while (end - p >= 2 && length < OpenSSLHashValue::kMaxSize) {
        const int high = HexValue(p[0]);
        const int low = HexValue(p[1]);
        if ((high | low) < 0) break;
        bytes[length++] = static_cast<unsigned char>(high << 4 | low);
        p += 2;
    }
    if (length != 0 && (p == end || *p == ',')) {
        scanner.position = p;
        const int32_t nid = HashFieldNID(key, seen);
        hashes.emplace_back(nid);
        hashes.back().SetData(ConstData(bytes, bytes + length));
        return;
    }
    scanner.position = FindNear(equals, end, ',');
    const UStringRef<UTF8> value(equals + 1, scanner.position);
    if (IsNull(value)) return;
    AppendHashFromHex(hashes, value, HashFieldNID(key, seen));
    // "sha1=" (or one lone digit) is no digest: a value with no bytes equals nothing, not even itself.
    if (!hashes.back().HasData()) throw NotADownloadRequestTarget();
}

// Percent-decodes [p, end) to out ("%" and two hexadecimal digits are that byte, anything else stays), which
// has room for as many bytes; returns the decoded text's end.
unsigned char* PercentDecode(const unsigned char* p, const unsigned char* end, unsigned char* out)
{
    while (p < end) {
        if (*p == '%' && end - p >= 3 && HexValue(p[1]) >= 0 && HexValue(p[2]) >= 0) {
            *out++ = static_cast<unsigned char>(HexValue(p[1]) << 4 | HexValue(p[2]));
            p += 3;
        } else {
            *out++ = *p++;
        }
    }
    return out;
}

// The URL's text, percent-decoded; the usual URL is decoded on the stack, so that the URL's own copy is its one
// allocation.
URL DecodedURL(const UStringRef<UTF8>& value)
{
    constexpr std::size_t cOnStack = 1024;
    if (value.SizeInUnits() > cOnStack) return URL(PercentDecodeUTF8(value).Ref());
    unsigned char decoded[cOnStack];
    return URL(UStringRef<UTF8>(decoded, PercentDecode(value.begin(), value.end(), decoded)));
}

// The URL's text, percent-decoded, appended to out.
void AppendDecodedURL(const UStringRef<UTF8>& value, std::string& out)
{
    const std::size_t at = out.size();
    out.resize(at + value.SizeInUnits());
    if (value.SizeInUnits() == 0) return;
    unsigned char* begin = reinterpret_cast<unsigned char*>(&out[at]);
    out.resize(at + static_cast<std::size_t>(PercentDecode(value.begin(), value.end(), begin) - begin));
}

// The fields of a target line: the hashes are appended to hashes, the URL's value (still encoded) goes to url
// unless it is "null". Any failure is NotADownloadRequestTarget.
template <class URLSink>
void ScanTargetLine(const UStringRef<UTF8>& line, NullOr<ActionID>& action, NullOr<uint32_t>& index,
                    std::vector<OpenSSLHashValue>& hashes, NullOr<uint64_t>& size, URLSink&& url)
{
    try {
        Scanner scanner(line);
        SeenAlgorithms seen;
        action = Read32(scanner.Value());
        index = Read32(scanner.Value());
        ReadHashField(scanner, hashes, seen);
        size = Read64(scanner.Value());
        const UStringRef<UTF8> urlValue = scanner.Value();
        if (!IsNull(urlValue)) url(urlValue);
        while (!scanner.AtEnd()) ReadHashField(scanner, hashes, seen);
    } catch (...) {
        throw NotADownloadRequestTarget();
    }
}

UStringRef<UTF8> StatusText(DownloadResponse::Status status)
{
    switch (status) {
    case DownloadResponse::Available: return U8("Available");
    case DownloadResponse::InProcess: return U8("InProcess");
    case DownloadResponse::ActiveDownloadsNoSpace: return U8("ActiveDownloadsNoSpace");
    }
    return U8("Unknown");
}

UStringRef<UTF8> Quoted(const UStringRef<UTF8>& line)
{
    if (line.SizeInUnits() <= cQuotedLineBytes) return line;
    return UStringRef<UTF8>(line.begin(), line.begin() + cQuotedLineBytes);
}

struct ResponsePolicy {
    using Object = DownloadResponse;
    static Object Parse(const UStringRef<UTF8>& line) { return TextToDownloadResponse(line); }
    [[noreturn]] static void TooLarge(const UStringRef<UTF8>& line) { throw NotADownloadResponse(Quoted(line)); }
};

std::vector<DownloadResponse> ReadResponses(DataReader& in)
{
    std::vector<DownloadResponse> list;
    VersionedObjectListReceiver<ResponsePolicy> receiver(list, cMaxDownloadLineBytes, cMaxDownloadBodyObjects);
    LineMaker lines(receiver);
    ReadReader(in, lines, 16 * 1024);
    return list;
}

// A request body's lines, cut as the line reader of the responses cuts its body (any CR or LF ends a line,
// and empty lines are skipped, so CR LF needs no pairing): the first line is the version, skipped whatever
// it holds; every later line is one target. A line that lies whole in one piece is read where it lies; only
// one cut by a piece's end is copied.
class TargetLines : public DataReceiver {
public:
    using Answered = std::function<bool(const UStringRef<UTF8>& line)>;
    TargetLines(PostedTargets& targets, const Answered* answered)
        : m_targets(targets), m_answered(answered)
    {
    }

    using DataReceiver::Receive;
    void Start() override
    {
        m_inVersion = true;
        m_line.clear();
        m_lines = 0;
    }

    void Receive(ConstData data) override
    {
        const unsigned char* p = data.begin();
        const unsigned char* const end = data.end();
        // A target line is some forty bytes at least: room for the piece's targets is made once, not as they come.
        m_targets.Reserve(m_targets.Size() + data.Length() / 40);
        // The next LF at or after p once searched for: a body of CR-ended lines is searched for an LF once.
        const unsigned char* lf = nullptr;
        const auto nextBreak = [&]() {
            if (lf == nullptr || lf < p) lf = Find(p, end, '\n');
            return Find(p, lf, '\r');
        };
        if (m_inVersion) {
            p = nextBreak();
            if (p == end) return;
            m_inVersion = false;
            ++p;
        }
        while (p != end) {
            const unsigned char* const stop = nextBreak();
            const std::size_t length = static_cast<std::size_t>(stop - p);
            if (length > cMaxDownloadLineBytes - m_line.size()) throw NotADownloadRequestTarget();
            if (stop == end) {
                m_line.append(reinterpret_cast<const char*>(p), length);
                return;
            }
            if (m_line.empty()) {
                EndLine(UStringRef<UTF8>(p, stop));
            } else {
                m_line.append(reinterpret_cast<const char*>(p), length);
                EndLine(Ref(m_line));
                m_line.clear();
            }
            p = stop + 1;
        }
    }

    void ReceiveEnd() override
    {
        if (m_inVersion) return;
        EndLine(Ref(m_line));
        m_line.clear();
    }

private:
    void EndLine(const UStringRef<UTF8>& line)
    {
        if (line.SizeInUnits() == 0) return;
        if (m_lines >= cMaxDownloadBodyObjects) throw NotADownloadRequestTarget();
        ++m_lines;
        if (m_answered != nullptr && (*m_answered)(line)) return;
        NullOr<ActionID> action;
        NullOr<uint32_t> index;
        NullOr<uint64_t> size;
        bool hasURL = false;
        std::string& urls = m_targets.URLStore();
        ScanTargetLine(line, action, index, m_targets.HashStore(), size, [&](const UStringRef<UTF8>& value) {
            AppendDecodedURL(value, urls);
            hasURL = true;
        });
        m_targets.Finish(action, index, size, hasURL);
    }

    PostedTargets& m_targets;
    const Answered* const m_answered;
    bool m_inVersion = true;
    std::string m_line;
    std::size_t m_lines = 0;  // target lines so far, read or answered
};

// The longest response line: "aid=" and ten digits, ",index=" and ten, ",", an algorithm's name (six at most),
// "=" and 128 digits, ",status=" and the longest word.
constexpr std::size_t cLongestResponseLine = 4 + 10 + 7 + 10 + 1 + 6 + 1 + 2 * OpenSSLHashValue::kMaxSize + 8 + 22;

char* Write(char* out, const char* text, std::size_t length)
{
    std::memcpy(out, text, length);
    return out + length;
}

template <std::size_t N>
char* Write(char* out, const char (&literal)[N])
{
    return Write(out, literal, N - 1);
}

// As MakeAsciiDecimalNumeral writes it, or "null".
char* WriteNumber(char* out, const NullOr<uint32_t>& value)
{
    if (!value) return Write(out, "null");
    char digits[10];
    int n = 0;
    uint32_t rest = *value;
    do {
        digits[n++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    while (n != 0) *out++ = digits[--n];
    return out;
}

// Each byte's two lower-case hexadecimal digits: a response's digest is written a byte, not a digit, a step.
struct HexPairs {
    constexpr HexPairs() : text()
    {
        const char digits[] = "0123456789abcdef";
        for (int i = 0; i < 256; ++i) {
            text[2 * i] = digits[i >> 4];
            text[2 * i + 1] = digits[i & 0x0F];
        }
    }
    char text[512];
};
constexpr HexPairs cHexPairs;

// One response line, without its line end, written at out (room for cLongestResponseLine); returns its end.
char* WriteResponseLine(char* out, const DownloadResponse& response)
{
    out = Write(out, "aid=");
    out = WriteNumber(out, response.actionID);
    out = Write(out, ",index=");
    out = WriteNumber(out, response.index);
    *out++ = ',';
    if (response.hash && IsWritable(*response.hash)) {
        const UStringRef<UTF8> name = LookupHashAlgorithmName(response.hash->AlgorithmOrZero());
        out = Write(out, reinterpret_cast<const char*>(name.begin()), name.SizeInUnits());
        *out++ = '=';
        for (const unsigned char byte : response.hash->Bytes()) {
            std::memcpy(out, cHexPairs.text + 2 * byte, 2);
            out += 2;
        }
    } else {
        out = Write(out, "hash=null");
    }
    out = Write(out, ",status=");
    const UStringRef<UTF8> status = StatusText(response.status);
    return Write(out, reinterpret_cast<const char*>(status.begin()), status.SizeInUnits());
}

// A whole body is one text handed over in one piece.
void WriteBody(const std::string& body, DataReceiver& out)
{
    out.Start();
    out.Receive(ConstData(body.data(), body.size()));
    out.ReceiveEnd();
}

}  // namespace

DownloadRequestTargetHashAlgorithmsNotUnique::DownloadRequestTargetHashAlgorithmsNotUnique()
    : ExceptionPL("The hash algorithms specified for a DownloadRequestTarget must be unique.")
{
}

NotADownloadResponse::NotADownloadResponse(const UStringRef<UTF8>& line) : ExceptionPL(line) {}

namespace DownloadMirrorUtils {

UStringRef<UTF8> NextValue(const unsigned char* begin, const unsigned char* end)
{
    const unsigned char* equals = Find(begin, end, '=');
    if (equals == end) throw NextKeyOrValueException();
    const unsigned char* comma = Find(equals, end, ',');
    return UStringRef<UTF8>(equals + 1, comma);
}

UStringRef<UTF8> NextKey(const unsigned char* begin, const unsigned char* end)
{
    const unsigned char* equals = Find(begin, end, '=');
    if (equals == end) throw NextKeyOrValueException();
    return UStringRef<UTF8>(begin == equals ? begin : begin + 1, equals);
}

}  // namespace DownloadMirrorUtils

AutoUString<UTF8> DownloadRequestTargetToText(const DownloadRequestTarget& target)
{
    const std::vector<OpenSSLHashValue>& hashes = target.GetHashes();
    const auto sha1 = std::find_if(hashes.begin(), hashes.end(), [](const OpenSSLHashValue& h) {
        return h.AlgorithmOrZero() == kNID_sha1;
    });

    std::string line = "aid=";
    AppendNumber(line, target.GetActionID());
    line += ",index=";
    AppendNumber(line, target.GetIndex());
    line += ',';
    if (sha1 != hashes.end() && IsWritable(*sha1))
        AppendHash(line, *sha1);
    else
        line += "sha1=null";
    line += ",size=";
    AppendNumber(line, target.GetSize());
    line += ",url=";
    if (target.GetURL())
        line += Std(PercentEncodeUTF8(target.GetURL()->UTextWithFragment(), URLEncoder::Unreserved()).Ref());
    else
        line += "null";
    for (auto h = hashes.begin(); h != hashes.end(); ++h) {
        if (h == sha1 || !IsWritable(*h)) continue;
        line += ',';
        AppendHash(line, *h);
    }
    return MakeUString(Ref(line));
}

DownloadRequestTarget TextToDownloadRequestTarget(const UStringRef<UTF8>& line)
{
    NullOr<ActionID> action;
    NullOr<uint32_t> index;
    std::vector<OpenSSLHashValue> hashes;
    NullOr<uint64_t> size;
    NullOr<URL> url;
    ScanTargetLine(line, action, index, hashes, size, [&](const UStringRef<UTF8>& value) {
        // Made in place: assigning a URL to the optional would copy its text once more.
        url = URL();
        *url = DecodedURL(value);
    });
    return DownloadRequestTarget(std::move(action), std::move(index), std::move(hashes), std::move(size),
                                 std::move(url));
}

AutoUString<UTF8> DownloadResponseToText(const DownloadResponse& response)
{
    std::string line;
    AppendDownloadResponseLine(line, response);
    return MakeUString(Ref(line));
}

DownloadResponse TextToDownloadResponse(const UStringRef<UTF8>& line)
{
    try {
        Scanner scanner(line);
        const NullOr<ActionID> action = Read32(scanner.Value());
        const NullOr<uint32_t> index = Read32(scanner.Value());
        UStringRef<UTF8> hex;
        const UStringRef<UTF8> key = scanner.KeyAndValue(hex);
        NullOr<OpenSSLHashValue> hash;
        if (!IsNull(hex)) {
            const int32_t nid = key == U8("hash") ? kNID_sha1 : LookupHashAlgorithmNID(key);
            if (nid == 0) throw InvalidHashAlgorithmName(key);
            hash = MakeOpenSSLHashValueFromHex(Bytes(hex), nid);
            if (!hash->HasData()) throw NotADownloadResponse(line);
        }
        const UStringRef<UTF8> word = scanner.Value();
        DownloadResponse::Status status;
        if (word == U8("Available"))
            status = DownloadResponse::Available;
        else if (word == U8("InProcess") || word == U8("NotAvailable"))
            status = DownloadResponse::InProcess;
        else if (word == U8("ActiveDownloadsNoSpace"))
            status = DownloadResponse::ActiveDownloadsNoSpace;
        else
            throw NotADownloadResponse(line);
        // An answer about an action's URL request (its download list) names the action alone.
        if (!hash && !action) throw NotADownloadResponse(line);
        return DownloadResponse(action, index, hash, status);
    } catch (const NotADownloadResponse&) {
        throw;
    } catch (...) {
        throw NotADownloadResponse(line);
    }
}

void WriteDownloadRequest(const std::vector<DownloadRequestTarget>& targets, DataReceiver& out)
{
    std::string body = "0\n";
    for (const DownloadRequestTarget& target : targets) {
        body += Std(DownloadRequestTargetToText(target).Ref());
        body += '\n';
    }
    WriteBody(body, out);
}

namespace {

void ReadTargetLines(DataReader& in, PostedTargets& targets, const TargetLines::Answered* answered)
{
    targets.Clear();
    TargetLines lines(targets, answered);
    // A hundred targets' body (about 10 KiB) in one read of a request's socket, not one per 2 KiB.
    ReadReader(in, lines, 16 * 1024);
}

}  // namespace

void ReadDownloadRequest(DataReader& in, PostedTargets& targets) { ReadTargetLines(in, targets, nullptr); }

void ReadDownloadRequest(DataReader& in, PostedTargets& targets,
                         const std::function<bool(const UStringRef<UTF8>& line)>& answered)
{
    ReadTargetLines(in, targets, &answered);
}

std::vector<DownloadRequestTarget> ReadDownloadRequest(DataReader& in)
{
    PostedTargets targets;
    ReadDownloadRequest(in, targets);
    return targets.Targets();
}

std::string DownloadResponseBody(const std::vector<DownloadResponse>& responses)
{
    // About 90 bytes a line with a SHA-1 digest; one allocation for the usual body.
    std::string body;
    body.reserve(2 + responses.size() * 96);
    body += "0\n";
    char line[cLongestResponseLine + 1];
    for (const DownloadResponse& response : responses) {
        char* const end = WriteResponseLine(line, response);
        *end = '\n';
        body.append(line, static_cast<std::size_t>(end + 1 - line));
    }
    return body;
}

void AppendDownloadResponseLine(std::string& out, const DownloadResponse& response)
{
    char text[cLongestResponseLine];
    out.append(text, static_cast<std::size_t>(WriteResponseLine(text, response) - text));
}

void WriteDownloadResponse(const std::vector<DownloadResponse>& responses, DataReceiver& out)
{
    WriteBody(DownloadResponseBody(responses), out);
}

std::vector<DownloadResponse> ReadDownloadResponse(DataReader& in) { return ReadResponses(in); }
