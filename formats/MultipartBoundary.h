#pragma once
// MultipartBoundary: one multipart boundary (at most 80 bytes) and the choice of new ones.

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "formats/MultipartErrors.h"

// The random source of new boundaries. The process installs the cryptographic library's generator;
// until then the kernel's (getrandom) is used.
using BoundaryRandomBytesFunction = void (*)(unsigned char* buffer, int count);
void SetBoundaryRandomSource(BoundaryRandomBytesFunction source);

class MultipartBoundary {
public:
    static constexpr unsigned capacity = 80;

    ConstData Boundary() const { return m_text.Filled(); }
    // The boundary becomes exactly the text, which is then validated (the text is kept even when invalid).
    void Set(ConstData boundary);
    // The prefix, then with random set a space (when the prefix is not empty) and up to 32 random boundary
    // characters as room allows; the result is validated.
    void ChooseNewBoundary(ConstData prefix, bool random);

private:
    BufferOfSize<capacity> m_text;
};

// Throws BadMultipartBoundary unless the bytes make a valid RFC 2046 boundary.
void ValidateMultipartBoundary(const unsigned char* begin, const unsigned char* end);
// The character of the random boundary alphabet at byte modulo 73.
unsigned char BoundaryCharacter(unsigned char byte);
