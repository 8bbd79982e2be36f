/*
 * Keeps HTTP header fields as an ordered multimap without regard to case, and reads status lines.
 * The records sit in one vector and link to each other by index: one chain joins the first records
 * of the names in sorted order, another joins the values of one name in order of arrival. Their
 * bytes lie in blocks that do not move, so views survive the growth of the vector. Parsed text
 * passes through LineMaker and MessageMaker to HTTPHeadersParser, which calls Add; lookups go
 * through FindName.
 */
#include "http/server/HTTPHeaders.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/AsciiNumerals.h"
#include "core/RequiredValueWouldOverflow.h"
#include "core/LineMaker.h"
#include "core/LineReceiver.h"
#include "formats/MessageMaker.h"
#include "text/ExceptionPL.h"

uint32_t HTTPHeaders::m_headersTotalSizeLimit = 4294967295u;

namespace {

// Per thread: counting costs one add, with nothing shared between the server's threads.
thread_local uint64_t t_work = 0;

unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// How many leading bytes of the two, in whole 8-byte words, are identical: bytes equal as they are are equal
// without regard to case, and the names of a map share long prefixes ("x-tavrix-..."), which a walk folding
// the case of each byte would fold and compare one by one.
std::size_t SameWords(const unsigned char* a, const unsigned char* b, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) break;
    }
    // The result is the start of the first word that differs, or of the tail shorter than 8 bytes,
    // so the caller must go on from there: 20 identical bytes give 16.
    return i;
}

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
    // An empty name sorts before the others. Otherwise the first differing folded byte decides,
    // and then the length, so "Accept" comes before "Accept-Encoding".
    if (na == 0 || nb == 0) return static_cast<int>(na) - static_cast<int>(nb);
    const std::size_t n = na < nb ? na : nb;
    for (std::size_t i = SameWords(a, b, n); i < n; ++i) {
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

namespace {

bool SameBytesIgnoringCase(const unsigned char* a, const unsigned char* b, std::size_t n)
{
    for (std::size_t i = SameWords(a, b, n); i < n; ++i)
        if (a[i] != b[i] && Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

ConstData Bytes(const UStringRef<UTF8>& text) { return ConstData(text.begin(), text.end()); }

}  // namespace

UStringRef<UTF8> HTTPHeaders::const_iterator::Name() const
{
    // Records of later values carry the name too, so this works at any position of the iterator.
    const Field& f = m_headers->m_fields[m_field];
    return View(f.name, f.name + f.nameSize);
}

UStringRef<UTF8> HTTPHeaders::const_iterator::Value() const
{
    const Field& f = m_headers->m_fields[m_field];
    return View(f.value, f.value + f.valueSize);
}

HTTPHeaders::const_iterator& HTTPHeaders::const_iterator::operator++()
{
    const Field& f = m_headers->m_fields[m_field];
    // Just the first record of a name is in the name chain, so the step to the next name goes
    // through head. With A:1, B:2, A:3 in records 0, 1, 2 the walk is 0, 2, then 1.
    m_field = f.nextValue != cNone ? f.nextValue : m_headers->m_fields[f.head].nextName;
    return *this;
}

std::vector<CopiedUString<UTF8>> HTTPHeaders::const_iterator::Values() const
{
    std::vector<CopiedUString<UTF8>> result;
    if (m_field == cNone) return result;
    // The lookup by name starts at the first value, so the result is complete even when the
    // iterator stands on a later one.
    for (const UStringRef<UTF8> v : m_headers->ValuesOf(Name())) result.emplace_back(v);
    return result;
}

UStringRef<UTF8> HTTPHeaders::ValueRange::iterator::operator*() const
{
    const Field& f = m_headers->m_fields[m_field];
    return View(f.value, f.value + f.valueSize);
}

HTTPHeaders::ValueRange::iterator& HTTPHeaders::ValueRange::iterator::operator++()
{
    m_field = m_headers->m_fields[m_field].nextValue;
    return *this;
}

HTTPHeaders::HTTPHeaders(const UStringRef<UTF8>& block)
{
    // The parser adds to this object as fields end, so the size limit is checked during the parse
    // and can end it with an exception.
    HTTPHeadersParser parser(*this);
    MessageMaker header(parser);
    LineMaker lines(header);
    lines.Start();
    lines.Receive(ConstData(block.begin(), block.end()));
    lines.ReceiveEnd();
}

HTTPHeaders::~HTTPHeaders() { ReleaseStorage(); }

namespace {

template <class Block>
void FreeBlocks(Block* block)
{
    while (block) {
        // The link lies inside the block, so it must be read before the block is freed.
        Block* const previous = block->previous;
        delete[] reinterpret_cast<unsigned char*>(block);
        block = previous;
    }
}

}  // namespace

void HTTPHeaders::ReleaseStorage()
{
    // The records in m_fields still point into the freed bytes afterwards. The callers are the
    // destructor and the move assignment, which drop or replace the records.
    FreeBlocks(m_block);
    m_block = nullptr;
    m_used = 0;
}

uint64_t HTTPHeaders::WorkOnThisThread() { return t_work; }

HTTPHeaders::HTTPHeaders(const HTTPHeaders& other) { *this = other; }

HTTPHeaders& HTTPHeaders::operator=(const HTTPHeaders& other)
{
    if (this == &other) return *this;
    Clear();
    // The copy is rebuilt in iteration order, so the values of a name become neighbours, and bytes
    // dropped by OverrideWith are not carried over. The size limit is not applied again.
    for (auto i = other.begin(); i != other.end(); ++i) {
        const UStringRef<UTF8> name = i.Name(), value = i.Value();
        AddUnchecked(Bytes(name), Bytes(value));
    }
    return *this;
}

HTTPHeaders::HTTPHeaders(HTTPHeaders&& other) noexcept { *this = std::move(other); }

HTTPHeaders& HTTPHeaders::operator=(HTTPHeaders&& other) noexcept
{
    if (this == &other) return *this;
    ReleaseStorage();
    // Records link by index and point into heap blocks, so both stay right under the new owner,
    // and so do views taken from the other map. The other map must forget its block, or it would
    // be freed twice.
    m_fields = std::move(other.m_fields);
    m_firstName = other.m_firstName;
    m_names = other.m_names;
    m_index = std::move(other.m_index);
    m_block = other.m_block;
    m_used = other.m_used;
    m_estimate = other.m_estimate;
    other.m_fields.clear();
    other.m_firstName = cNone;
    other.m_names = 0;
    other.m_index.reset();
    other.m_block = nullptr;
    other.m_used = 0;
    other.m_estimate = 0;
    return *this;
}

void HTTPHeaders::Clear()
{
    // Views taken before this call are no longer valid: the older blocks are freed, and the next
    // Store writes over the one that is kept.
    m_fields.clear();
    m_firstName = cNone;
    m_names = 0;
    m_index.reset();
    // The newest block, the largest, stays for the next fields.
    if (m_block) {
        FreeBlocks(m_block->previous);
        m_block->previous = nullptr;
    }
    m_used = 0;
    m_estimate = 0;
}

const unsigned char* HTTPHeaders::Store(const unsigned char* bytes, std::size_t size)
{
    // An empty text needs no block, and its pointer is still not null.
    if (size == 0) return reinterpret_cast<const unsigned char*>("");
    if (!m_block || m_block->size - m_used < size) {
        // A new block rather than a larger one: what was stored stays where views found it.
        std::size_t blockSize = m_block ? m_block->size * 2 : 256;
        // Sizes double from 256, but a large text gets a block of its own size: a first text of
        // 300 bytes makes a block of 300, and the next block has at least 600. What was left in
        // the older block stays unused.
        if (blockSize < size) blockSize = size;
        Block* const block = reinterpret_cast<Block*>(new unsigned char[sizeof(Block) + blockSize]);
        block->previous = m_block;
        block->size = blockSize;
        m_block = block;
        m_used = 0;
    }
    unsigned char* const at = m_block->Bytes() + m_used;
    std::memcpy(at, bytes, size);
    m_used += size;
    return at;
}

// Inlined into the lookups: a request's answer makes a score of them, most on maps of a name or two.
__attribute__((always_inline)) inline uint32_t HTTPHeaders::FindName(const unsigned char* name,
                                                                     std::size_t size) const
{
    // The index maps a name to its first record, the same answer that the walk below gives.
    if (m_index) {
        const auto found = m_index->find(View(name, name + size));
        return found == m_index->end() ? cNone : found->second;
    }
    uint64_t visited = 0;
    uint32_t f = m_firstName;
    for (; f != cNone; f = m_fields[f].nextName) {
        ++visited;
        const Field& field = m_fields[f];
        // The size is compared first, so the bytes are looked at just for names of equal length.
        if (field.nameSize == size && SameBytesIgnoringCase(field.name, name, size)) break;
    }
    t_work += visited;
    return f;
}

uint32_t HTTPHeaders::AppendValue(uint32_t head, ConstData value)
{
    // Record numbers must stay below cNone, which marks the end of a chain.
    if (m_fields.size() >= cNone) throw RequiredValueWouldOverflow();
    // Room for a typical head at once, rather than growing through 1, 2, 4.
    if (m_fields.capacity() == 0) m_fields.reserve(12);
    const uint32_t at = static_cast<uint32_t>(m_fields.size());
    Field f{};
    f.value = Store(value.Start(), value.Length());
    f.valueSize = value.Length();
    // The first record of a name is its own head. It alone keeps lastValue and valueCount up to
    // date for the name.
    f.head = head == cNone ? at : head;
    f.nextValue = cNone;
    f.lastValue = at;
    f.valueCount = 1;
    f.nextName = f.previousName = cNone;
    // A further value shares the stored name bytes and is hung behind lastValue, with no walk
    // along the chain. The reference h must not be used after the push_back below, which may move
    // the records.
    if (head != cNone) {
        Field& h = m_fields[head];
        f.name = h.name;
        f.nameSize = h.nameSize;
        m_fields[h.lastValue].nextValue = at;
        h.lastValue = at;
        ++h.valueCount;
    }
    m_fields.push_back(f);
    m_estimate += value.Length() + cValueCharge;
    return at;
}

void HTTPHeaders::LinkName(uint32_t field, uint32_t previous)
{
    Field& f = m_fields[field];
    f.previousName = previous;
    // The successor is read before the predecessor's link is overwritten, or the rest of the chain
    // would be lost. Putting B between A and C sets B's next to C, then A's next to B, then C's
    // previous to B.
    f.nextName = previous == cNone ? m_firstName : m_fields[previous].nextName;
    if (previous == cNone)
        m_firstName = field;
    else
        m_fields[previous].nextName = field;
    if (f.nextName != cNone) m_fields[f.nextName].previousName = field;
}

void HTTPHeaders::BuildIndex()
{
    m_index = std::make_unique<Index>();
    // The chain is already sorted, so the end is the right hint for each name and no search is
    // needed.
    for (uint32_t f = m_firstName; f != cNone; f = m_fields[f].nextName)
        m_index->emplace_hint(m_index->end(), CaseInsensitiveString(ConstData(m_fields[f].name, m_fields[f].nameSize)),
                              f);
}

// The name must not be in the map yet: callers ask FindName first. A second head for the same name
// would split its values.
uint32_t HTTPHeaders::AddName(ConstData name, ConstData value)
{
    const uint32_t at = AppendValue(cNone, value);
    // The reference is taken after AppendValue, which may have moved the records.
    Field& f = m_fields[at];
    f.name = Store(name.Start(), name.Length());
    f.nameSize = name.Length();
    m_estimate += name.Length();
    ++m_names;
    uint32_t previous = cNone;
    if (m_index) {
        const auto placed = m_index->emplace(CaseInsensitiveString(name), at).first;
        // The neighbour in the index is also the predecessor in the chain, so both keep the same
        // order.
        if (placed != m_index->begin()) previous = std::prev(placed)->second;
    } else {
        // The walk stops at the first name ordered after the new one.
        for (uint32_t n = m_firstName; n != cNone; n = m_fields[n].nextName) {
            if (CompareIgnoringCase(m_fields[n].name, m_fields[n].nameSize, name.Start(), name.Length()) > 0) break;
            previous = n;
        }
    }
    LinkName(at, previous);
    // The new name is linked by now, so the index includes it. Once built, the index is kept up by
    // later additions until the map is cleared or moved from.
    if (!m_index && m_names > cIndexedFrom) BuildIndex();
    return at;
}

void HTTPHeaders::AddUnchecked(ConstData name, ConstData value)
{
    const uint32_t head = FindName(name.Start(), name.Length());
    if (head == cNone)
        AddName(name, value);
    else
        AppendValue(head, value);
}

void HTTPHeaders::CheckHeadersSizeLimit(ConstData name, ConstData value) const
{
    // The sum is made in 64 bits, so it cannot wrap around below a limit near the 32-bit maximum.
    // A sum equal to the limit still passes. The name is counted here even when the map already
    // holds it.
    const uint64_t estimate = uint64_t(name.Length()) + value.Length() + m_estimate;
    if (estimate > m_headersTotalSizeLimit) ThrowSizeLimit();
}

void HTTPHeaders::CheckHeadersSizeLimit(const std::string& text)
{
    if (text.size() > m_headersTotalSizeLimit) ThrowSizeLimit();
}

HTTPHeaders& HTTPHeaders::Add(ConstData name, ConstData value)
{
    // The check comes before the change, so a refused field leaves the map as it was.
    CheckHeadersSizeLimit(name, value);
    AddUnchecked(name, value);
    return *this;
}

HTTPHeaders& HTTPHeaders::Add(const UStringRef<UTF8>& name, const UStringRef<UTF8>& value)
{
    return Add(Bytes(name), Bytes(value));
}

HTTPHeaders& HTTPHeaders::Add(const UStringRef<UTF8>& name, const std::vector<CopiedUString<UTF8>>& values)
{
    // The limit is checked value by value: when one is refused, those before it stay in the map.
    for (const auto& v : values) Add(name, v.Ref());
    return *this;
}

// Names of the other map replace their values here, and names found just here stay. A:1, A:2, B:3
// overridden with A:9 becomes A:9, B:3. The size limit is not checked.
HTTPHeaders& HTTPHeaders::OverrideWith(const HTTPHeaders& other)
{
    if (&other == this) return *this;
    for (uint32_t o = other.m_firstName; o != cNone; o = other.m_fields[o].nextName) {
        const Field& source = other.m_fields[o];
        const ConstData name(source.name, source.nameSize);
        uint32_t head = FindName(source.name, source.nameSize);
        if (head == cNone) {
            head = AddName(name, ConstData(source.value, source.valueSize));
        } else {
            // The name's first value takes the first new one; the others drop out of the map (their bytes stay
            // until it is cleared, outside the estimate like any spare capacity).
            Field& h = m_fields[head];
            // The old values leave the estimate while their sizes and links are still in place;
            // the lines below overwrite them. The head record itself is reused, so its place in
            // the name chain and in the index stays right.
            for (uint32_t v = head; v != cNone; v = m_fields[v].nextValue)
                m_estimate -= m_fields[v].valueSize + cValueCharge;
            h.value = Store(source.value, source.valueSize);
            h.valueSize = source.valueSize;
            h.nextValue = cNone;
            h.lastValue = head;
            h.valueCount = 1;
            m_estimate += source.valueSize + cValueCharge;
        }
        // AppendValue may move this map's records, so h is not used from here on; source belongs
        // to the other map and stays put.
        for (uint32_t v = source.nextValue; v != cNone; v = other.m_fields[v].nextValue)
            AppendValue(head, ConstData(other.m_fields[v].value, other.m_fields[v].valueSize));
    }
    return *this;
}

HTTPHeaders::const_iterator HTTPHeaders::find(const UStringRef<UTF8>& name) const
{
    // An absent name gives an iterator at cNone.
    return const_iterator(this, FindName(name.begin(), name.SizeInUnits()));
}

bool HTTPHeaders::Has(const UStringRef<UTF8>& name) const
{
    return FindName(name.begin(), name.SizeInUnits()) != cNone;
}

UStringRef<UTF8> HTTPHeaders::ValueOrEmpty(const UStringRef<UTF8>& name) const
{
    const uint32_t f = FindName(name.begin(), name.SizeInUnits());
    // An absent name and an empty value look the same to the caller; Has tells them apart.
    if (f == cNone) return UStringRef<UTF8>();
    return View(m_fields[f].value, m_fields[f].value + m_fields[f].valueSize);
}

HTTPHeaders::ValueRange HTTPHeaders::ValuesOf(const UStringRef<UTF8>& name) const
{
    const uint32_t f = FindName(name.begin(), name.SizeInUnits());
    return ValueRange(this, f, f == cNone ? 0 : m_fields[f].valueCount);
}

DataReceiver& HTTPHeadersParser::StartField(uint64_t, ConstData name)
{
    // The name is copied, to be at hand in EndField when the value is complete. The value buffer
    // is reused from field to field, so it must be emptied here.
    m_name.assign(name.Chars(), name.Length());
    m_value.text.clear();
    return m_value;
}

void HTTPHeadersParser::EndField(uint64_t)
{
    m_target.Add(ConstData(m_name.data(), m_name.size()), ConstData(m_value.text.data(), m_value.text.size()));
}

// What follows the headers is dropped.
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
    // Without a line end the text is a status line alone, and there are no headers to give.
    if (p == e) return UStringRef<UTF8>();
    const unsigned char first = *p++;
    // Two different line-end bytes count as one ending, two equal ones as two. After "\r\n" the
    // headers start behind both bytes; after "\n\n" the second stays and reads as an empty line.
    if (p != e && (*p == '\r' || *p == '\n') && *p != first) ++p;
    return View(p, e);
}

namespace {

bool IsStatusLine(const UStringRef<UTF8>& line)
{
    // The length check keeps the loop inside the line. The version after the slash is not looked
    // at.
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
    // This is the end of the line when nothing follows the version.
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
    // In "HTTP/1.1 404 Not Found" p stands at the 4 and d at the space behind 404, so the numeral
    // read is "404".
    return ReadAsciiDecimalNumeral(ConstData(p, d));
}

UStringRef<UTF8> ParseReasonPhrase(const UStringRef<UTF8>& statusLine)
{
    // Unlike ParseStatusCode, this does not throw for a line of another kind.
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
    // Has is asked first so that a missing header means 0, while a header with an empty value goes
    // on to the number reader. When the header is repeated, its first value counts.
    if (!headers.Has(U8("Content-Length"))) return 0;
    const UStringRef<UTF8> v = headers.ValueOrEmpty(U8("Content-Length"));
    return ReadAsciiDecimalNumeral64(ConstData(v.begin(), v.end()));
}
