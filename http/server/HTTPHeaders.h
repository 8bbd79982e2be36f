#pragma once

// HTTPHeaders: the header map of requests and responses. Names compare without regard to ASCII case and keep
// the first spelling; each name has all its values in arrival order; iteration runs over the names in order.
// One process-wide limit bounds the memory the headers of one map may take and is checked on every Add. A map
// of a few names is a few flat arrays, searched by walking them, that Clear keeps for the next fields: a
// request's head makes no allocation per field. Beside it: the status-line parsers of the
// upstream client, ContentLength, and HTTPHeadersParser, which fills a map from a header block.

#include <cstdint>
#include <map>
#include <memory>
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
    struct Field;

public:
    class const_iterator {
    public:
        const_iterator() = default;
        const_iterator& operator++();
        bool operator==(const const_iterator& other) const { return m_field == other.m_field; }
        bool operator!=(const const_iterator& other) const { return !(*this == other); }
        UStringRef<UTF8> Name() const;
        UStringRef<UTF8> Value() const;
        // All the values of this name, in arrival order.
        std::vector<CopiedUString<UTF8>> Values() const;

    private:
        friend class HTTPHeaders;
        const_iterator(const HTTPHeaders* headers, uint32_t field) : m_headers(headers), m_field(field) {}

        const HTTPHeaders* m_headers = nullptr;
        uint32_t m_field = cNone;
    };

    // The values of one name in arrival order, as views into the map; none for an absent name.
    class ValueRange {
    public:
        class iterator {
        public:
            UStringRef<UTF8> operator*() const;
            iterator& operator++();
            bool operator!=(const iterator& other) const { return m_field != other.m_field; }

        private:
            friend class ValueRange;
            iterator(const HTTPHeaders* headers, uint32_t field) : m_headers(headers), m_field(field) {}
            const HTTPHeaders* m_headers;
            uint32_t m_field;
        };
        iterator begin() const { return iterator(m_headers, m_first); }
        iterator end() const { return iterator(m_headers, cNone); }
        std::size_t Count() const { return m_count; }
        bool IsEmpty() const { return m_count == 0; }

    private:
        friend class HTTPHeaders;
        ValueRange(const HTTPHeaders* headers, uint32_t first, uint32_t count)
            : m_headers(headers), m_first(first), m_count(count)
        {
        }
        const HTTPHeaders* m_headers;
        uint32_t m_first;
        uint32_t m_count;
    };

    HTTPHeaders() = default;
    ~HTTPHeaders();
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
    // Empty again, keeping the memory it has for the next fields (a kept-alive connection's next request).
    void Clear();

    const_iterator find(const UStringRef<UTF8>& name) const;
    const_iterator begin() const { return const_iterator(this, m_firstName); }
    const_iterator end() const { return const_iterator(this, cNone); }
    bool Has(const UStringRef<UTF8>& name) const;
    UStringRef<UTF8> ValueOrEmpty(const UStringRef<UTF8>& name) const;
    ValueRange ValuesOf(const UStringRef<UTF8>& name) const;
    bool IsEmpty() const { return m_firstName == cNone; }

    // Throws the size-limit ExceptionPL when adding the pair would pass the limit.
    void CheckHeadersSizeLimit(ConstData name, ConstData value) const;
    static void CheckHeadersSizeLimit(const std::string& text);

    // The name comparisons that header maps have made on the calling thread, from its start. Filling a map of
    // n names takes about n log n of them; a store that searched all its names on every Add would take n
    // squared. Tests compare the figure at two sizes.
    static uint64_t WorkOnThisThread();

    static uint32_t m_headersTotalSizeLimit;
    // The relay's limit: the setting HeadersSizeLimit (KiB) of section HTTPServer, this by default. Every
    // program that runs the server sets it at start-up, before a server thread runs.
    static constexpr uint32_t cDefaultHeadersSizeLimitKiB = 800;
    static void SetHeadersSizeLimitKiB(uint32_t kibibytes)
    {
        m_headersTotalSizeLimit = kibibytes > 4194303u ? 4294967295u : kibibytes * 1024u;
    }
    // What the size estimate charges each value beside its bytes and its name's.
    static constexpr uint64_t cValueCharge = sizeof(CaseInsensitiveString);

private:
    static constexpr uint32_t cNone = 0xFFFFFFFFu;
    // Up to this many names a lookup walks them; beyond it a tree indexes them, so that filling a map stays
    // n log n however many names a head brings.
    static constexpr uint32_t cIndexedFrom = 16;

    // One value. The first value of a name also stands for the name: it holds the links between names, in
    // order, and the name's last value.
    struct Field {
        const unsigned char* name;
        const unsigned char* value;
        uint32_t nameSize;
        uint32_t valueSize;
        uint32_t head;       // the first value of this name
        uint32_t nextValue;  // of the same name, in arrival order
        // On a name's first value only:
        uint32_t lastValue;
        uint32_t valueCount;
        uint32_t nextName;
        uint32_t previousName;
    };
    using Index = std::map<CaseInsensitiveString, uint32_t, CaseInsensitiveLess>;

    // The first value of the name, cNone when absent.
    uint32_t FindName(const unsigned char* name, std::size_t size) const;
    // Copies bytes into storage that does not move while the map lives (views taken earlier stay valid).
    const unsigned char* Store(const unsigned char* bytes, std::size_t size);
    void AddUnchecked(ConstData name, ConstData value);
    uint32_t AppendValue(uint32_t head, ConstData value);
    uint32_t AddName(ConstData name, ConstData value);
    void LinkName(uint32_t field, uint32_t previous);
    void BuildIndex();
    void ReleaseStorage();

    std::vector<Field> m_fields;
    uint32_t m_firstName = cNone;
    uint32_t m_names = 0;
    std::unique_ptr<Index> m_index;
    // Name and value bytes, in blocks each at least twice the size of the one before; the newest, the
    // largest, is being filled, and links to the one before.
    struct Block {
        Block* previous;
        std::size_t size;
        unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(this + 1); }
    };
    Block* m_block = nullptr;
    std::size_t m_used = 0;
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
