#pragma once

// UTF8StringBuilder: a growable UTF-8 byte buffer for building text piece by piece. Its view is valid until
// the next change of the builder.

#include <cstdint>
#include <vector>

#include "text/UStringRef.h"

class UTF8StringBuilder {
public:
    UTF8StringBuilder() = default;
    explicit UTF8StringBuilder(const UStringRef<UTF8>& text) { *this = text; }

    UTF8StringBuilder& operator=(const UStringRef<UTF8>& text);
    UTF8StringBuilder& operator+=(const UStringRef<UTF8>& text);

    // The null view when the builder is empty.
    UStringRef<UTF8> Ref() const;
    operator UStringRef<UTF8>() const { return Ref(); }  // NOLINT: usable as a view

private:
    std::vector<uint8_t> m_bytes;
};
