#pragma once

// UTextReader<E>: the pull interface of a text stream in encoding E.

#include <cstdint>

#include "core/ArrayOf.h"
#include "core/BufferOf.h"
#include "text/NoMoreText.h"
#include "text/TextEncodings.h"

template <class E>
class UTextReader {
public:
    using Unit = UnitOf<E>;

    virtual ~UTextReader() = default;
    virtual bool Finished() const = 0;
    virtual bool Unfinished() const { return !Finished(); }
    // Writes as many units as are available and fit into the buffer's free part, and advances it.
    virtual UTextReader& operator>>(BufferOf<Unit>& out) = 0;
    // Fills the whole array, or throws NoMoreText after storing what the text still held.
    virtual UTextReader& operator>>(ArrayOf<Unit> out) {
        BufferOf<Unit> window(out);
        while (Unfinished() && window.FreeCount() > 0) {
            const uint32_t before = window.count;
            *this >> window;
            // A reader that stays unfinished without delivering anything would otherwise spin here.
            if (window.count == before) break;
        }
        if (window.FreeCount() > 0) throw NoMoreText();
        return *this;
    }
};
