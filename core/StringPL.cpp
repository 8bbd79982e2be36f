#include "core/StringPL.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctype.h>
#include <new>
#include <strings.h>

namespace {

// Largest block the header's 32-bit buffer length may describe.
constexpr uint64_t kMaxBufferLength = 0xFFFFFFF7u;

struct EmptyBlock {
    uint32_t bufferLength;
    uint32_t length;
    char chars[8];
};

// Never written: every write path checks isStatic() first.
EmptyBlock g_emptyBlock = {1, 0, {0}};

const char* orEmpty(const char* s) { return s ? s : ""; }

int compareBytes(const char* a, const char* b) {
    int r = std::strcmp(a, b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

}  // namespace

const char* StringPLOutOfBoundsException::what() const noexcept { return "StringPLOutOfBoundsException"; }

char* StringPL::emptyChars() { return g_emptyBlock.chars; }

StringPL::Header* StringPL::header() const { return reinterpret_cast<Header*>(m_chars - sizeof(Header)); }

bool StringPL::isStatic() const { return m_chars == g_emptyBlock.chars; }

char* StringPL::allocate(uint64_t bufferLength) {
    if (bufferLength > kMaxBufferLength) throw StringPLOutOfBoundsException();
    if (bufferLength <= 1) return emptyChars();
    void* block = std::malloc(sizeof(Header) + bufferLength);
    if (!block) throw std::bad_alloc();
    Header* h = static_cast<Header*>(block);
    h->bufferLength = static_cast<uint32_t>(bufferLength);
    h->length = 0;
    char* chars = static_cast<char*>(block) + sizeof(Header);
    chars[0] = '\0';
    return chars;
}

void StringPL::release(char* chars) {
    if (chars != emptyChars()) std::free(chars - sizeof(Header));
}

StringPL::StringPL() : m_chars(emptyChars()) {}

StringPL::StringPL(const char* s) : m_chars(emptyChars()) {
    if (s) assign(s, std::strlen(s));
}

// n never reaches past the text's NUL, so a count beyond its length cannot read past it.
StringPL::StringPL(const char* s, unsigned n) : m_chars(emptyChars()) {
    if (s) assign(s, strnlen(s, n));
}

StringPL::StringPL(const StringPL& other) : m_chars(emptyChars()) { assign(other.m_chars, other.GetLength()); }

StringPL::~StringPL() { release(m_chars); }

// Copies into a new block of exactly the needed size; the old block is freed after the copy, so s may
// point into this string's own characters.
void StringPL::assign(const char* s, uint64_t n) {
    char* fresh = allocate(n + 1);
    if (fresh != emptyChars()) {
        std::memcpy(fresh, s, n);
        fresh[n] = '\0';
        reinterpret_cast<Header*>(fresh - sizeof(Header))->length = static_cast<uint32_t>(n);
    }
    release(m_chars);
    m_chars = fresh;
}

StringPL& StringPL::operator=(const char* s) {
    if (s == m_chars) return *this;
    s = orEmpty(s);
    assign(s, std::strlen(s));
    return *this;
}

StringPL& StringPL::operator=(const StringPL& other) {
    if (&other == this || other.m_chars == m_chars) return *this;
    assign(other.m_chars, other.GetLength());
    return *this;
}

unsigned StringPL::GetLength() const { return header()->length; }

unsigned StringPL::GetBufferLength() const { return header()->bufferLength; }

void StringPL::SetStringLength(unsigned length) {
    if (length >= GetBufferLength()) throw StringPLOutOfBoundsException();
    if (isStatic()) return;  // only 0 fits, and the static block already says so
    header()->length = length;
    m_chars[length] = '\0';
}

char StringPL::GetAt(int i) const {
    if (i < 0 || static_cast<unsigned>(i) >= GetLength()) throw StringPLOutOfBoundsException();
    return m_chars[i];
}

int StringPL::Compare(const char* s) const { return compareBytes(m_chars, orEmpty(s)); }

int StringPL::CompareNoCase(const char* s) const { return strcasecmp(m_chars, orEmpty(s)); }

void StringPL::appendBytes(const char* s, uint64_t n) {
    if (n == 0) return;
    const uint64_t length = GetLength();
    const uint64_t needed = length + n + 1;
    if (needed <= GetBufferLength()) {
        std::memmove(m_chars + length, s, n);
        m_chars[length + n] = '\0';
        header()->length = static_cast<uint32_t>(length + n);
        return;
    }
    uint64_t size = GetBufferLength() ? GetBufferLength() : 1;
    while (size < needed) size *= 2;
    if (size > kMaxBufferLength) size = needed;
    char* fresh = allocate(size);
    std::memcpy(fresh, m_chars, length);
    std::memcpy(fresh + length, s, n);  // s may lie in the old block, which is still alive
    fresh[length + n] = '\0';
    reinterpret_cast<Header*>(fresh - sizeof(Header))->length = static_cast<uint32_t>(length + n);
    release(m_chars);
    m_chars = fresh;
}

StringPL& StringPL::operator+=(const char* s) {
    s = orEmpty(s);
    appendBytes(s, std::strlen(s));
    return *this;
}

StringPL& StringPL::Append(const char* s, unsigned n) {
    if (s) appendBytes(s, strnlen(s, n));
    return *this;
}

StringPL StringPL::operator+(const char* s) const {
    StringPL result(*this);
    result += s;
    return result;
}

void StringPL::MakeEmpty() {
    if (isStatic()) return;
    header()->length = 0;
    m_chars[0] = '\0';
}

// Each attempt formats into a fresh block and frees the old one afterwards, so arguments that point into
// this string's own characters stay valid; every attempt gets its own copy of the argument list.
void StringPL::Format(const char* format, ...) {
    uint64_t size = 64;
    for (;;) {
        if (GetBufferLength() >= size) size = GetBufferLength();
        char* fresh = allocate(size);
        va_list args;
        va_start(args, format);
        va_list attempt;
        va_copy(attempt, args);
        const int written = std::vsnprintf(fresh, size - 1, format, attempt);
        va_end(attempt);
        va_end(args);
        if (written >= 0 && static_cast<uint64_t>(written) < size - 1) {
            fresh[written] = '\0';
            reinterpret_cast<Header*>(fresh - sizeof(Header))->length = static_cast<uint32_t>(written);
            release(m_chars);
            m_chars = fresh;
            return;
        }
        release(fresh);
        if (size >= kMaxBufferLength) throw StringPLOutOfBoundsException();
        size = size * 2 > kMaxBufferLength ? kMaxBufferLength : size * 2;
    }
}

StringPL StringPL::Mid(int start, int count) const {
    const int length = static_cast<int>(GetLength());
    if (start < 0 || start > length || count < 0) throw StringPLOutOfBoundsException();
    const int available = length - start;
    return StringPL(m_chars + start, static_cast<unsigned>(count < available ? count : available));
}

StringPL StringPL::Mid(int start) const {
    const int length = static_cast<int>(GetLength());
    if (start < 0 || start > length) throw StringPLOutOfBoundsException();
    return Mid(start, length - start);
}

StringPL StringPL::Left(int n) const { return Mid(0, n); }

StringPL StringPL::Right(int n) const {
    const int length = static_cast<int>(GetLength());
    if (n >= length) return Mid(0);
    return Mid(length - n, n);  // a negative n puts the start past the end, which Mid refuses
}

int StringPL::Find(const char* s, int start) const {
    if (start < 0) throw StringPLOutOfBoundsException();
    s = orEmpty(s);
    const long length = GetLength();
    const long needle = static_cast<long>(std::strlen(s));
    if (start > length - needle) return -1;
    const char* hit = needle == 0 ? m_chars + start : std::strstr(m_chars + start, s);
    return hit ? static_cast<int>(hit - m_chars) : -1;
}

int StringPL::Find(char c, int start) const {
    if (start < 0) throw StringPLOutOfBoundsException();
    const unsigned length = GetLength();
    if (static_cast<unsigned>(start) >= length) return -1;
    const void* hit = std::memchr(m_chars + start, c, length - start);
    return hit ? static_cast<int>(static_cast<const char*>(hit) - m_chars) : -1;
}

int StringPL::FindNoCase(const char* s, int start) const {
    const StringPL rest = Mid(start);  // refuses a negative start
    s = orEmpty(s);
    const size_t needle = std::strlen(s);
    const size_t length = rest.GetLength();
    if (needle > length) return -1;
    for (size_t i = 0; i + needle <= length; ++i) {
        if (strncasecmp(rest.m_chars + i, s, needle) == 0) return static_cast<int>(i) + start;
    }
    return -1;
}

int StringPL::ReverseFind(char c, int fromEnd) const {
    const long from = static_cast<long>(GetLength()) - fromEnd - 1;
    if (from < 0 || from >= static_cast<long>(GetLength())) return -1;
    for (long i = from; i >= 0; --i) {
        if (m_chars[i] == c) return static_cast<int>(i);
    }
    return -1;
}

void StringPL::MakeUpper() {
    for (unsigned i = 0, n = GetLength(); i < n; ++i)
        m_chars[i] = static_cast<char>(toupper(static_cast<unsigned char>(m_chars[i])));
}

void StringPL::MakeLower() {
    for (unsigned i = 0, n = GetLength(); i < n; ++i)
        m_chars[i] = static_cast<char>(tolower(static_cast<unsigned char>(m_chars[i])));
}

void StringPL::Replace(const char* oldText, const char* newText) {
    oldText = orEmpty(oldText);
    newText = orEmpty(newText);
    const size_t oldLength = std::strlen(oldText);
    if (oldLength == 0) return;
    const size_t newLength = std::strlen(newText);
    const size_t length = GetLength();

    size_t count = 0;
    for (const char* p = std::strstr(m_chars, oldText); p; p = std::strstr(p + oldLength, oldText)) ++count;
    if (count == 0) return;

    const uint64_t resultLength = length - count * oldLength + static_cast<uint64_t>(count) * newLength;
    char* fresh = allocate(resultLength + 1);
    if (fresh != emptyChars()) {
        char* out = fresh;
        const char* from = m_chars;
        for (const char* p = std::strstr(from, oldText); p; p = std::strstr(from, oldText)) {
            std::memcpy(out, from, p - from);
            out += p - from;
            std::memcpy(out, newText, newLength);
            out += newLength;
            from = p + oldLength;
        }
        const size_t tail = m_chars + length - from;
        std::memcpy(out, from, tail);
        out[tail] = '\0';
        reinterpret_cast<Header*>(fresh - sizeof(Header))->length = static_cast<uint32_t>(resultLength);
    }
    release(m_chars);
    m_chars = fresh;
}

void StringPL::ReplaceNoCase(const char* oldText, const char* newText) {
    oldText = orEmpty(oldText);
    if (*oldText == '\0') return;
    const StringPL oldCopy(oldText);  // either text may point into this string
    const StringPL newCopy(orEmpty(newText));
    const int oldLength = static_cast<int>(oldCopy.GetLength());
    const int newLength = static_cast<int>(newCopy.GetLength());
    int at = FindNoCase(oldCopy, 0);
    while (at != -1) {
        StringPL result = Left(at);
        result += newCopy;
        result += m_chars + at + oldLength;
        *this = result;
        const int next = at + newLength;
        if (next > static_cast<int>(GetLength())) break;
        at = FindNoCase(oldCopy, next);
    }
}

bool operator==(const StringPL& a, const StringPL& b) { return a.Compare(b) == 0; }
bool operator!=(const StringPL& a, const StringPL& b) { return a.Compare(b) != 0; }
bool operator<(const StringPL& a, const StringPL& b) { return a.Compare(b) < 0; }
bool operator>(const StringPL& a, const StringPL& b) { return a.Compare(b) > 0; }
bool operator<=(const StringPL& a, const StringPL& b) { return a.Compare(b) <= 0; }
bool operator>=(const StringPL& a, const StringPL& b) { return a.Compare(b) >= 0; }

bool operator==(const StringPL& a, const char* b) { return a.Compare(b) == 0; }
bool operator!=(const StringPL& a, const char* b) { return a.Compare(b) != 0; }
bool operator<(const StringPL& a, const char* b) { return a.Compare(b) < 0; }
bool operator>(const StringPL& a, const char* b) { return a.Compare(b) > 0; }
bool operator<=(const StringPL& a, const char* b) { return a.Compare(b) <= 0; }
bool operator>=(const StringPL& a, const char* b) { return a.Compare(b) >= 0; }

bool operator==(const char* a, const StringPL& b) { return b.Compare(a) == 0; }
bool operator!=(const char* a, const StringPL& b) { return b.Compare(a) != 0; }
bool operator<(const char* a, const StringPL& b) { return b.Compare(a) > 0; }
bool operator>(const char* a, const StringPL& b) { return b.Compare(a) < 0; }
bool operator<=(const char* a, const StringPL& b) { return b.Compare(a) >= 0; }
bool operator>=(const char* a, const StringPL& b) { return b.Compare(a) <= 0; }
