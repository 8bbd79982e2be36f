#include "http/server/HTTPHeaders.h"

#include "core/AsciiNumerals.h"
#include "core/LineMaker.h"
#include "core/LineReceiver.h"
#include "formats/MessageMaker.h"
#include "text/ExceptionPL.h"

uint32_t HTTPHeaders::m_headersTotalSizeLimit = 4294967295u;

namespace {

// Per thread: counting costs one add, with nothing shared between the server's threads.
thread_local uint64_t t_work = 0;

unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

UStringRef<UTF8> View(const unsigned char* b, const unsigned char* e) { return UStringRef<UTF8>(b, e); }

[[noreturn]] void ThrowSizeLimit()
{
    throw ExceptionPL(U8("The maximun allowed size for HTTP headers has been reached."));
}

}  // namespace

UStringRef<UTF8> CaseInsensitiveString::Ref() const
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(m_text.data());
    return UStringRef<UTF8>(b, b + m_text.size());
}

int CompareIgnoringCase(const unsigned char* a, std::size_t na, const unsigned char* b, std::size_t nb)
{
    ++t_work;
    if (na == 0 || nb == 0) return static_cast<int>(na) - static_cast<int>(nb);
    const std::size_t n = na < nb ? na : nb;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = Lower(a[i]);
        const unsigned char y = Lower(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return na == nb ? 0 : na < nb ? -1 : 1;
}

int Compare(const CaseInsensitiveString& a, const CaseInsensitiveString& b)
{
    return CompareIgnoringCase(reinterpret_cast<const unsigned char*>(a.m_text.data()), a.m_text.size(),
                               reinterpret_cast<const unsigned char*>(b.m_text.data()), b.m_text.size());
}

HTTPHeaders::const_iterator::const_iterator(const Map& map, Map::const_iterator position)
    : m_map(&map), m_name(position)
{
    SkipEmpty();
}

void HTTPHeaders::const_iterator::SkipEmpty()
{
    while (m_name != m_map->end() && m_value >= m_name->second.size()) {
        ++m_name;
        m_value = 0;
    }
}

HTTPHeaders::const_iterator& HTTPHeaders::const_iterator::operator++()
{
    ++m_value;
    SkipEmpty();
    return *this;
}

bool HTTPHeaders::const_iterator::operator==(const const_iterator& other) const
{
    const bool endA = m_name == m_map->end(), endB = other.m_name == other.m_map->end();
    if (endA || endB) return endA && endB;
    return m_name == other.m_name && m_value == other.m_value;
}

std::vector<CopiedUString<UTF8>> HTTPHeaders::const_iterator::Values() const
{
    std::vector<CopiedUString<UTF8>> result;
    if (m_name == m_map->end()) return result;
    for (const auto& v : m_name->second) result.emplace_back(v.Ref());
    return result;
}

HTTPHeaders::HTTPHeaders(const UStringRef<UTF8>& block)
{
    HTTPHeadersParser parser(*this);
    MessageMaker header(parser);
    LineMaker lines(header);
    lines.Start();
    lines.Receive(ConstData(block.begin(), block.end()));
    lines.ReceiveEnd();
}

// A name, all its values, and one stored value's size for every slot its vector has reserved.
uint64_t HTTPHeaders::EntryEstimate(const Map::value_type& entry)
{
    ++t_work;
    uint64_t total = entry.first.Size();
    for (const auto& v : entry.second) total += v.Size();
    return total + entry.second.capacity() * sizeof(CaseInsensitiveString);
}

uint64_t HTTPHeaders::WholeEstimate() const
{
    uint64_t total = 0;
    for (const auto& entry : m_map) total += EntryEstimate(entry);
    return total;
}

uint64_t HTTPHeaders::WorkOnThisThread() { return t_work; }

HTTPHeaders::HTTPHeaders(const HTTPHeaders& other) : m_map(other.m_map), m_estimate(WholeEstimate()) {}

HTTPHeaders& HTTPHeaders::operator=(const HTTPHeaders& other)
{
    if (this != &other) {
        m_map = other.m_map;
        m_estimate = WholeEstimate();
    }
    return *this;
}

HTTPHeaders::HTTPHeaders(HTTPHeaders&& other) noexcept : m_map(std::move(other.m_map)), m_estimate(other.m_estimate)
{
    other.m_map.clear();
    other.m_estimate = 0;
}

HTTPHeaders& HTTPHeaders::operator=(HTTPHeaders&& other) noexcept
{
    if (this != &other) {
        m_map = std::move(other.m_map);
        m_estimate = other.m_estimate;
        other.m_map.clear();
        other.m_estimate = 0;
    }
    return *this;
}

void HTTPHeaders::CheckHeadersSizeLimit(ConstData name, ConstData value) const
{
    const uint64_t estimate = uint64_t(name.Length()) + value.Length() + Estimate();
    if (estimate > m_headersTotalSizeLimit) ThrowSizeLimit();
}

void HTTPHeaders::CheckHeadersSizeLimit(const std::string& text)
{
    if (text.size() > m_headersTotalSizeLimit) ThrowSizeLimit();
}

HTTPHeaders& HTTPHeaders::Add(ConstData name, ConstData value)
{
    CheckHeadersSizeLimit(name, value);
    CaseInsensitiveString key(name);
    auto found = m_map.find(key);
    if (found == m_map.end()) {
        found = m_map.emplace(std::move(key), std::vector<CaseInsensitiveString>()).first;
        m_estimate += found->first.Size();
    }
    std::vector<CaseInsensitiveString>& values = found->second;
    const std::size_t capacity = values.capacity();
    values.push_back(CaseInsensitiveString(value));
    m_estimate += values.back().Size() + (values.capacity() - capacity) * sizeof(CaseInsensitiveString);
    return *this;
}

HTTPHeaders& HTTPHeaders::Add(const UStringRef<UTF8>& name, const UStringRef<UTF8>& value)
{
    return Add(ConstData(name.begin(), name.end()), ConstData(value.begin(), value.end()));
}

HTTPHeaders& HTTPHeaders::Add(const UStringRef<UTF8>& name, const std::vector<CopiedUString<UTF8>>& values)
{
    for (const auto& v : values) Add(name, v.Ref());
    return *this;
}

HTTPHeaders& HTTPHeaders::OverrideWith(const HTTPHeaders& other)
{
    for (const auto& entry : other.m_map) {
        auto found = m_map.find(entry.first);
        if (found == m_map.end()) {
            m_estimate += EntryEstimate(*m_map.insert(entry).first);
        } else {
            m_estimate -= EntryEstimate(*found);
            found->second = entry.second;
            m_estimate += EntryEstimate(*found);
        }
    }
    return *this;
}

HTTPHeaders::const_iterator HTTPHeaders::find(const UStringRef<UTF8>& name) const
{
    const auto found = m_map.find(name);
    if (found == m_map.end() || found->second.empty()) return end();
    return const_iterator(m_map, found);
}

bool HTTPHeaders::Has(const UStringRef<UTF8>& name) const { return find(name) != end(); }

UStringRef<UTF8> HTTPHeaders::ValueOrEmpty(const UStringRef<UTF8>& name) const
{
    const auto found = m_map.find(name);
    if (found == m_map.end() || found->second.empty()) return UStringRef<UTF8>();
    return found->second.front().Ref();
}

DataReceiver& HTTPHeadersParser::StartField(uint64_t, ConstData name)
{
    m_name.assign(name.Chars(), name.Length());
    m_value.text.clear();
    return m_value;
}

void HTTPHeadersParser::EndField(uint64_t)
{
    m_target.Add(ConstData(m_name.data(), m_name.size()), ConstData(m_value.text.data(), m_value.text.size()));
}

LineReceiver& HTTPHeadersParser::StartBody(uint64_t) { return LineReceiver::Ignore(); }

UStringRef<UTF8> StatusHeader(const UStringRef<UTF8>& head)
{
    const unsigned char* p = head.begin();
    const unsigned char* e = head.begin() + head.SizeInUnits();
    while (p != e && *p != '\r' && *p != '\n') ++p;
    return View(head.begin(), p);
}

UStringRef<UTF8> NonStatusHeaders(const UStringRef<UTF8>& head)
{
    const unsigned char* p = head.begin();
    const unsigned char* e = head.begin() + head.SizeInUnits();
    while (p != e && *p != '\r' && *p != '\n') ++p;
    if (p == e) return UStringRef<UTF8>();
    const unsigned char first = *p++;
    if (p != e && (*p == '\r' || *p == '\n') && *p != first) ++p;
    return View(p, e);
}

namespace {

bool IsStatusLine(const UStringRef<UTF8>& line)
{
    if (line.SizeInUnits() < 5) return false;
    const char* http = "http/";
    for (unsigned i = 0; i < 5; ++i)
        if (Lower(line.begin()[i]) != static_cast<unsigned char>(http[i])) return false;
    return true;
}

const unsigned char* AfterVersion(const UStringRef<UTF8>& line)
{
    const unsigned char* p = line.begin();
    const unsigned char* e = p + line.SizeInUnits();
    while (p != e && *p != ' ' && *p != '\t') ++p;
    while (p != e && (*p == ' ' || *p == '\t')) ++p;
    return p;
}

}  // namespace

HTTP::StatusCode ParseStatusCode(const UStringRef<UTF8>& statusLine)
{
    if (!IsStatusLine(statusLine)) throw NoHTTPStatusCode();
    const unsigned char* e = statusLine.begin() + statusLine.SizeInUnits();
    const unsigned char* p = AfterVersion(statusLine);
    const unsigned char* d = p;
    while (d != e && *d >= '0' && *d <= '9') ++d;
    return ReadAsciiDecimalNumeral(ConstData(p, d));
}

UStringRef<UTF8> ParseReasonPhrase(const UStringRef<UTF8>& statusLine)
{
    if (!IsStatusLine(statusLine)) return UStringRef<UTF8>();
    const unsigned char* e = statusLine.begin() + statusLine.SizeInUnits();
    const unsigned char* p = AfterVersion(statusLine);
    while (p != e && *p >= '0' && *p <= '9') ++p;
    while (p != e && (*p == ' ' || *p == '\t')) ++p;
    const unsigned char* q = p;
    while (q != e && *q != '\r' && *q != '\n') ++q;
    return View(p, q);
}

uint64_t ContentLength(const HTTPHeaders& headers)
{
    if (!headers.Has(U8("Content-Length"))) return 0;
    const UStringRef<UTF8> v = headers.ValueOrEmpty(U8("Content-Length"));
    return ReadAsciiDecimalNumeral64(ConstData(v.begin(), v.end()));
}
