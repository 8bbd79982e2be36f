#pragma once

// StringPL: the portable layer's mutable 8-bit, NUL-terminated string. The object is one pointer to the
// characters; the buffer length and the length live in a header just before them, so the object converts
// to a const char* for free. Every empty string made by a constructor shares one static block.

#include <cstdint>
#include <exception>

class StringPLOutOfBoundsException : public std::exception {
public:
    const char* what() const noexcept override;
};

class StringPL {
public:
    StringPL();
    StringPL(const char* s);  // NOLINT: converts from C strings like the classic class
    StringPL(const char* s, unsigned n);
    StringPL(const StringPL& other);
    ~StringPL();

    StringPL& operator=(const char* s);
    StringPL& operator=(const StringPL& other);

    const char* AsChar() const { return m_chars; }
    operator const char*() const { return m_chars; }
    unsigned GetLength() const;
    unsigned GetBufferLength() const;
    bool IsEmpty() const { return GetLength() == 0; }
    void SetStringLength(unsigned length);
    char GetAt(int i) const;

    int Compare(const char* s) const;
    bool Equals(const char* s) const { return Compare(s) == 0; }
    int CompareNoCase(const char* s) const;
    bool EqualsIgnoringCase(const char* s) const { return CompareNoCase(s) == 0; }

    StringPL& operator+=(const char* s);
    StringPL& Append(const char* s, unsigned n);
    StringPL operator+(const char* s) const;
    void MakeEmpty();

    // The format is a printf format and must be the program's own text, never outside input.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    StringPL Mid(int start, int count) const;
    StringPL Mid(int start) const;
    StringPL Left(int n) const;
    StringPL Right(int n) const;

    int Find(const char* s, int start = 0) const;
    int Find(char c, int start = 0) const;
    int FindNoCase(const char* s, int start = 0) const;
    int ReverseFind(char c, int fromEnd = 0) const;
    bool Contains(const char* s) const { return Find(s, 0) != -1; }
    bool Contains(char c) const { return Find(c, 0) != -1; }
    bool ContainsNoCase(const char* s) const { return FindNoCase(s, 0) != -1; }

    void MakeUpper();
    void MakeLower();
    void Replace(const char* oldText, const char* newText);
    void ReplaceNoCase(const char* oldText, const char* newText);

private:
    struct Header {
        uint32_t bufferLength;
        uint32_t length;
    };

    Header* header() const;
    bool isStatic() const;
    // A block of the given buffer length (characters plus NUL), or the static block for 0 and 1.
    static char* allocate(uint64_t bufferLength);
    static void release(char* chars);
    static char* emptyChars();
    void assign(const char* s, uint64_t n);
    void appendBytes(const char* s, uint64_t n);

    char* m_chars;
};

bool operator==(const StringPL& a, const StringPL& b);
bool operator!=(const StringPL& a, const StringPL& b);
bool operator<(const StringPL& a, const StringPL& b);
bool operator>(const StringPL& a, const StringPL& b);
bool operator<=(const StringPL& a, const StringPL& b);
bool operator>=(const StringPL& a, const StringPL& b);

bool operator==(const StringPL& a, const char* b);
bool operator!=(const StringPL& a, const char* b);
bool operator<(const StringPL& a, const char* b);
bool operator>(const StringPL& a, const char* b);
bool operator<=(const StringPL& a, const char* b);
bool operator>=(const StringPL& a, const char* b);

bool operator==(const char* a, const StringPL& b);
bool operator!=(const char* a, const StringPL& b);
bool operator<(const char* a, const StringPL& b);
bool operator>(const char* a, const StringPL& b);
bool operator<=(const char* a, const StringPL& b);
bool operator>=(const char* a, const StringPL& b);
