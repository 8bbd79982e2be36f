#include "download/DownloadRequestFile.h"

#include <algorithm>

#include "core/AsciiNumerals.h"
#include "crypto/HashAlgorithmNames.h"
#include "download/DownloadRequestText.h"
#include "platform/FileReading.h"
#include "text/MakeUString.h"

namespace {

// Marker, action ID, and three lines per download.
constexpr std::size_t cMaxLines = 2 + 3 * static_cast<std::size_t>(cMaxDownloadBodyObjects);

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

ConstData Bytes(const std::string& text) { return ConstData(text.data(), text.size()); }

std::string Std(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

NullOr<OpenSSLHashValue> ReadHashLine(const std::string& line)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) throw InvalidDownloadRequestFile();
    if (line == "sha1:null") return NullOr<OpenSSLHashValue>();
    const int32_t nid = LookupHashAlgorithmNID(Ref(line.substr(0, colon)));
    if (nid == 0) throw InvalidDownloadRequestFile();
    const OpenSSLHashValue hash = MakeOpenSSLHashValueFromHex(Bytes(line.substr(colon + 1)), nid);
    // "sha1:" (or one lone digit) is no digest: a value with no bytes equals nothing, not even itself.
    if (!hash.HasData()) throw InvalidDownloadRequestFile();
    return hash;
}

NullOr<uint64_t> ReadSizeLine(const std::string& line)
{
    if (line == "size:null") return NullOr<uint64_t>();
    return ReadAsciiDecimalNumeral64(Bytes(line.substr(5)));
}

}  // namespace

LineReceiver& DownloadRequestFileMaker::operator()(DownloadRequestInfo& result)
{
    m_result = &result;
    return *this;
}

void DownloadRequestFileMaker::Start(uint64_t)
{
    m_lines.clear();
    m_current.clear();
}

void DownloadRequestFileMaker::Receive(ConstData text)
{
    if (text.Length() > cMaxDownloadLineBytes - m_current.size()) throw InvalidDownloadRequestFile();
    m_current.append(text.Chars(), text.Length());
}

void DownloadRequestFileMaker::ReceiveLineBreak(Range<uint64_t>) { EndLine(); }

void DownloadRequestFileMaker::ReceiveEnd(uint64_t)
{
    if (!m_current.empty()) EndLine();
    OutputDownloads();
}

void DownloadRequestFileMaker::EndLine()
{
    if (m_lines.size() >= cMaxLines) throw InvalidDownloadRequestFile();
    m_lines.push_back(std::move(m_current));
    m_current.clear();
}

const std::string& DownloadRequestFileMaker::GetLine(unsigned i) const
{
    if (i >= m_lines.size()) throw InvalidDownloadRequestFile();
    return m_lines[i];
}

void DownloadRequestFileMaker::OutputDownloads()
{
    if (m_lines.size() < 2) throw InvalidDownloadRequestFile();
    DownloadRequestInfo info;
    if (m_lines[0] == "+")
        info.marker = true;
    else if (m_lines[0] == "-")
        info.marker = false;
    else
        throw InvalidDownloadRequestFile();
    info.actionID = ReadAsciiDecimalNumeral(Bytes(m_lines[1]));

    while (m_lines.size() > 2 && m_lines.back().empty()) m_lines.pop_back();

    uint32_t index = 1;
    for (unsigned i = 2; i < m_lines.size(); ++index) {
        const URL url(Ref(GetLine(i++)));
        std::string sizeLine = "size:null";
        if (i < m_lines.size() && StartsWith(m_lines[i], "size:")) sizeLine = m_lines[i++];
        const NullOr<OpenSSLHashValue> hash = ReadHashLine(GetLine(i++));
        const NullOr<uint64_t> size = ReadSizeLine(sizeLine);
        info.targets.push_back(DownloadRequestTarget::Indexed(info.actionID, index, url, hash, size));
    }
    if (m_result) *m_result = std::move(info);
}

AutoUString<UTF8> WriteDownloadRequestFile(ActionID action, const std::vector<DownloadRequestTarget>& targets)
{
    std::string text = "+\r\n";
    const auto actionNumeral = MakeAsciiDecimalNumeral(action);
    text.append(actionNumeral.AsConstData().Chars(), actionNumeral.AsConstData().Length());
    text += "\r\n";
    uint32_t n = 1;
    for (const DownloadRequestTarget& target : targets) {
        if (!target.IsIndexed() || *target.GetIndex() != n++) throw InvalidDownloadRequestFile();
        const std::string url = Std(target.GetURL()->UTextWithFragment());
        // A line break in a URL would make the rest of it a line of its own.
        if (url.find_first_of("\r\n") != std::string::npos) throw InvalidDownloadRequestFile();
        text += url + "\r\n";
        if (target.GetSize()) {
            const auto numeral = MakeAsciiDecimalNumeral64(*target.GetSize());
            text += "size:" + std::string(numeral.AsConstData().Chars(), numeral.AsConstData().Length()) + "\r\n";
        } else {
            text += "size:null\r\n";
        }
        const NullOr<OpenSSLHashValue> hash = FirstHash(target);
        if (hash && hash->HasData() && hash->HasAlgorithm())
            text += Std(hash->GetAlgorithmName().Ref()) + ":" + hash->AsHexString() + "\r\n";
        else
            text += "sha1:null\r\n";
    }
    return MakeUString(Ref(text));
}

DownloadRequestInfo ReadDownloadRequestFile(const FileLocation& location)
{
    DownloadRequestInfo info;
    DownloadRequestFileMaker maker;
    ReadFile(location, maker(info), 0);
    return info;
}
