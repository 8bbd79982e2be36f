#pragma once

// HTTPHeaders: the header map of requests and responses. Names compare without regard to ASCII case and keep
// the first spelling; each name has all its values in arrival order. One process-wide limit bounds the memory
// the headers of one map may take and is checked on every Add. Beside it: the status-line parsers of the
// upstream client, ContentLength, and HTTPHeadersParser, which fills a map from a header block.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "core/DebuggableException.h"
#include "formats/MessageReceiver.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

namespace HTTP {
using StatusCode = uint32_t;
}

// A text ordered by its ASCII-lower-cased bytes; when either side is empty, by length.
class CaseInsensitiveString {
public:
    CaseInsensitiveString() = default;
    explicit CaseInsensitiveString(std::string text) : m_text(std::move(text)) {}
    explicit CaseInsensitiveString(ConstData bytes) : m_text(bytes.Chars(), bytes.Length()) {}
    explicit CaseInsensitiveString(const UStringRef<UTF8>& text)
        : m_text(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits()) {}

    const std::string& Text() const { return m_text; }
    UStringRef<UTF8> Ref() const;
    std::size_t Size() const { return m_text.size(); }

    friend int Compare(const CaseInsensitiveString& a, const CaseInsensitiveString& b);
    friend bool operator<(const CaseInsensitiveString& a, const CaseInsensitiveString& b) { return Compare(a, b) < 0; }

private:
    std::string m_text;
};

// The same order over plain views, so that a name is looked up without being copied.
int CompareIgnoringCase(const unsigned char* a, std::size_t na, const unsigned char* b, std::size_t nb);

struct CaseInsensitiveLess {
    using is_transparent = void;
    static const unsigned char* Bytes(const CaseInsensitiveString& s)
    {
        return reinterpret_cast<const unsigned char*>(s.Text().data());
    }
    bool operator()(const CaseInsensitiveString& a, const CaseInsensitiveString& b) const { return a < b; }
    bool operator()(const CaseInsensitiveString& a, const UStringRef<UTF8>& b) const
    {
        return CompareIgnoringCase(Bytes(a), a.Size(), b.begin(), b.SizeInUnits()) < 0;
    }
    bool operator()(const UStringRef<UTF8>& a, const CaseInsensitiveString& b) const
    {
        return CompareIgnoringCase(a.begin(), a.SizeInUnits(), Bytes(b), b.Size()) < 0;
    }
};

class HTTPHeaders {
public:
    using Values = std::vector<CaseInsensitiveString>;
    using Map = std::map<CaseInsensitiveString, Values, CaseInsensitiveLess>;

    class const_iterator {
    public:
        const_iterator(const Map& map, Map::const_iterator position);
        const_iterator& operator++();
        bool operator==(const const_iterator& other) const;
        bool operator!=(const const_iterator& other) const { return !(*this == other); }
        UStringRef<UTF8> Name() const { return m_name->first.Ref(); }
        UStringRef<UTF8> Value() const { return m_name->second[m_value].Ref(); }
        std::vector<CopiedUString<UTF8>> Values() const;

    private:
        void SkipEmpty();

        const Map* m_map;
        Map::const_iterator m_name;
        std::size_t m_value = 0;
    };

    HTTPHeaders() = default;
    // A copy's vectors reserve only what they hold: its estimate is made again.
    HTTPHeaders(const HTTPHeaders& other);
    HTTPHeaders& operator=(const HTTPHeaders& other);
    // A moved-from map is left empty, with an estimate to match.
    HTTPHeaders(HTTPHeaders&& other) noexcept;
    HTTPHeaders& operator=(HTTPHeaders&& other) noexcept;
    // Parses a header block (HTTPHeadersParser).
    explicit HTTPHeaders(const UStringRef<UTF8>& block);

    HTTPHeaders& Add(ConstData name, ConstData value);
    HTTPHeaders& Add(const UStringRef<UTF8>& name, const UStringRef<UTF8>& value);
    HTTPHeaders& Add(const UStringRef<UTF8>& name, const std::vector<CopiedUString<UTF8>>& values);
    // Per name of the other map, its values replace this map's; no size check.
    HTTPHeaders& OverrideWith(const HTTPHeaders& other);

    const_iterator find(const UStringRef<UTF8>& name) const;
    const_iterator begin() const { return const_iterator(m_map, m_map.begin()); }
    const_iterator end() const { return const_iterator(m_map, m_map.end()); }
    bool Has(const UStringRef<UTF8>& name) const;
    UStringRef<UTF8> ValueOrEmpty(const UStringRef<UTF8>& name) const;

    // Throws the size-limit ExceptionPL when adding the pair would pass the limit.
    void CheckHeadersSizeLimit(ConstData name, ConstData value) const;
    static void CheckHeadersSizeLimit(const std::string& text);

    // The name comparisons and estimate entry visits that header maps have made on the calling thread, from
    // its start. Filling a map of n names takes about 2 n log n of them; a store that searched its names or
    // summed its estimate again on every Add would take n squared. Tests compare the figure at two sizes.
    static uint64_t WorkOnThisThread();

    static uint32_t m_headersTotalSizeLimit;
    // The relay's limit: the setting HeadersSizeLimit (KiB) of section HTTPServer, this by default. Every
    // program that runs the server sets it at start-up, before a server thread runs.
    static constexpr uint32_t cDefaultHeadersSizeLimitKiB = 800;
    static void SetHeadersSizeLimitKiB(uint32_t kibibytes)
    {
        m_headersTotalSizeLimit = kibibytes > 4194303u ? 4294967295u : kibibytes * 1024u;
    }

private:
    uint64_t Estimate() const { return m_estimate; }
    static uint64_t EntryEstimate(const Map::value_type& entry);
    uint64_t WholeEstimate() const;

    Map m_map;
    // The memory estimate of the whole map, kept up to date by every change: recomputing it on each Add
    // would make filling a map cost the square of its size.
    uint64_t m_estimate = 0;
};

// Fills a map from header-line events (a LineMaker and HeaderMaker in front of it).
class HTTPHeadersParser : public MessageReceiver {
public:
    explicit HTTPHeadersParser(HTTPHeaders& target) : m_target(target) {}
    void Start(uint64_t) override {}
    DataReceiver& StartField(uint64_t position, ConstData name) override;
    void EndField(uint64_t position) override;
    LineReceiver& StartBody(uint64_t position) override;
    void ReceiveEnd(uint64_t) override {}

private:
    class Collector : public DataReceiver {
    public:
        void Start() override {}
        void Receive(ConstData data) override { text.append(data.Chars(), data.Length()); }
        void ReceiveEnd() override {}
        std::string text;
    };

    HTTPHeaders& m_target;
    std::string m_name;
    Collector m_value;
};

class NoHTTPStatusCode : public DebuggableException {};

UStringRef<UTF8> StatusHeader(const UStringRef<UTF8>& head);
UStringRef<UTF8> NonStatusHeaders(const UStringRef<UTF8>& head);
HTTP::StatusCode ParseStatusCode(const UStringRef<UTF8>& statusLine);
UStringRef<UTF8> ParseReasonPhrase(const UStringRef<UTF8>& statusLine);
// The first "Content-Length" as a decimal numeral; 0 when absent. Malformed values throw.
uint64_t ContentLength(const HTTPHeaders& headers);
