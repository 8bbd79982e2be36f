#pragma once

// UStringReader<E>: a text reader over a text the caller keeps alive. operator() sets the text to read
// (an empty view leaves the reader as it was).

#include <optional>

#include "core/ArrayOf.h"
#include "core/BufferOf.h"
#include "text/UStringRef.h"
#include "text/UTextReader.h"

template <class E>
class UStringReader : public UTextReader<E> {
public:
    using Unit = UnitOf<E>;

    UStringReader& operator()(const UStringRef<E>& text) {
        if (text.SizeInUnits() == 0) return *this;
        const ConstArrayOf<Unit> units(text.begin(), text.end());
        if (m_cursor)
            m_cursor->Reset(units);
        else
            m_cursor.emplace(units);
        return *this;
    }

    using UTextReader<E>::operator>>;
    UStringReader& operator>>(BufferOf<Unit>& out) override {
        if (m_cursor) *m_cursor >> out;
        return *this;
    }

    bool Finished() const override { return !m_cursor || m_cursor->AtEnd(); }

private:
    // Absent until the first text is set.
    std::optional<ConstBufferOf<Unit>> m_cursor;
};
