#pragma once

// ConstData and Data: non-owning byte ranges {begin, end}. A range whose end lies before its begin is empty
// everywhere. Nothing here allocates except Split, PositionsOf and MakeString.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

class ConstData {
public:
    static constexpr unsigned notFound = 0xFFFFFFFFu;

    const unsigned char* m_begin = nullptr;
    const unsigned char* m_end = nullptr;

    constexpr ConstData() = default;
    constexpr ConstData(const unsigned char* b, const unsigned char* e) : m_begin(b), m_end(e) {}
    ConstData(const char* b, const char* e)
        : m_begin(reinterpret_cast<const unsigned char*>(b)), m_end(reinterpret_cast<const unsigned char*>(e)) {}
    // (pointer, length); the length may be any integer type so that a literal 0 is not ambiguous.
    template <class I, class = std::enable_if_t<std::is_integral_v<I>>>
    ConstData(const void* p, I length)
        : m_begin(static_cast<const unsigned char*>(p)),
          m_end(static_cast<const unsigned char*>(p) + static_cast<std::size_t>(length)) {}
    // A string literal without its terminating NUL.
    template <std::size_t N>
    constexpr ConstData(const char (&literal)[N])
        : m_begin(reinterpret_cast<const unsigned char*>(literal)),
          m_end(reinterpret_cast<const unsigned char*>(literal) + (N > 0 ? N - 1 : 0)) {}

    unsigned Length() const { return m_end > m_begin ? static_cast<unsigned>(m_end - m_begin) : 0u; }
    bool IsEmpty() const { return Length() == 0; }
    const unsigned char* Start() const { return m_begin; }
    const unsigned char* End() const { return m_end; }
    const unsigned char* begin() const { return m_begin; }
    const unsigned char* end() const { return m_end > m_begin ? m_end : m_begin; }
    const char* Chars() const { return reinterpret_cast<const char*>(m_begin); }
    unsigned char operator[](unsigned i) const { return m_begin[i]; }

    // Copies min(Length, destination length) bytes to the start of destination; returns what was not copied.
    ConstData operator>>(const class Data& destination) const;

    bool StartsWith(ConstData prefix) const;
    bool EndsWith(ConstData suffix) const;
    bool Contains(ConstData needle) const;
    bool Contains(unsigned char byte) const;
    unsigned PositionOf(ConstData needle) const;
    unsigned PositionOf(unsigned char byte) const;
    std::vector<unsigned> PositionsOf(ConstData needle) const;
    std::vector<ConstData> Split(ConstData separator, bool trim, bool keepEmpty) const;
    ConstData BoundedHead(unsigned n) const;
};

class Data {
public:
    unsigned char* m_begin = nullptr;
    unsigned char* m_end = nullptr;

    constexpr Data() = default;
    constexpr Data(unsigned char* b, unsigned char* e) : m_begin(b), m_end(e) {}
    Data(char* b, char* e) : m_begin(reinterpret_cast<unsigned char*>(b)), m_end(reinterpret_cast<unsigned char*>(e)) {}
    template <class I, class = std::enable_if_t<std::is_integral_v<I>>>
    Data(void* p, I length)
        : m_begin(static_cast<unsigned char*>(p)), m_end(static_cast<unsigned char*>(p) + static_cast<std::size_t>(length)) {}

    unsigned Length() const { return m_end > m_begin ? static_cast<unsigned>(m_end - m_begin) : 0u; }
    bool IsEmpty() const { return Length() == 0; }
    unsigned char* Start() const { return m_begin; }
    unsigned char* End() const { return m_end; }
    unsigned char* begin() const { return m_begin; }
    unsigned char* end() const { return m_end > m_begin ? m_end : m_begin; }
    unsigned char& operator[](unsigned i) const { return m_begin[i]; }

    operator ConstData() const { return ConstData(m_begin, m_end); }

    // Copies min(lengths) bytes of source to the start of this range (overlap allowed, as a memory move);
    // returns the part of this range after the copied bytes.
    Data operator<<(ConstData source) const;
};

bool operator==(ConstData a, ConstData b);
inline bool operator!=(ConstData a, ConstData b) { return !(a == b); }
bool operator<(ConstData a, ConstData b);

// At the first difference the byte of a minus the byte of b (unsigned); for a proper prefix -1 / 1; 0 if equal.
int32_t Compare(ConstData a, ConstData b);
// The same, comparing from the last bytes backwards.
int32_t CompareReversed(ConstData a, ConstData b);

std::string MakeString(ConstData data);

// ASCII whitespace here is TAB, LF, CR and space only.
ConstData TrimAsciiWhitespace(ConstData data);
ConstData TrimLeadingAsciiWhitespace(ConstData data);
