#pragma once

// TokenTable<T>: a keyword table of {text, value} rows sorted by the bytes of their texts (unsigned, a proper
// prefix first), found by binary search. The row array ends with a row whose text is null; that row's value
// is the table's default, given for a text that is not in the table.

#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/ConstCString.h"
#include "core/ConstData.h"

template <class T>
struct TokenTableAssociation {
    const char* text;
    T value;
};

template <class T>
class TokenTable {
public:
    explicit TokenTable(const TokenTableAssociation<T>* rows)
        : m_begin(rows), m_end(rows + Count(rows)), m_default(&m_end->value) {}

    // The number of rows before the row with a null text.
    static uint32_t Count(const TokenTableAssociation<T>* rows) {
        uint32_t n = 0;
        while (rows[n].text) ++n;
        return n;
    }

    uint32_t Size() const { return static_cast<uint32_t>(m_end - m_begin); }
    const T& Default() const { return *m_default; }

    // The value of the row whose text equals the key exactly, or null.
    const T* LookFor(ConstData key) const {
        return Search([&key](const char* text) { return Compare(ConstCString(text), key); });
    }
    // The same for a text view of the string family (anything with begin() and end() over 8-bit units),
    // compared as the string family compares: by bytes when both are non-empty, else by length.
    template <class Text, class = std::enable_if_t<!std::is_convertible_v<const Text&, ConstData>>,
              class = decltype(std::declval<const Text&>().SizeInUnits())>
    const T* LookFor(const Text& key) const {
        const ConstData bytes(key.begin(), key.SizeInUnits());
        return Search([&bytes](const char* text) {
            const ConstData row(text, ConstCString(text).Length());
            if (row.IsEmpty() || bytes.IsEmpty())
                return static_cast<int32_t>(row.Length()) - static_cast<int32_t>(bytes.Length());
            return Compare(row, bytes);
        });
    }

    template <class Key>
    const T& operator[](const Key& key) const {
        const T* value = LookFor(key);
        return value ? *value : *m_default;
    }

private:
    template <class Comparison>
    const T* Search(Comparison compareRowWithKey) const {
        uint32_t low = 0;
        uint32_t high = Size();
        while (low < high) {
            const uint32_t mid = (low + high) / 2;
            const int32_t order = compareRowWithKey(m_begin[mid].text);
            if (order > 0)
                high = mid;
            else if (order < 0)
                low = mid + 1;
            else
                return &m_begin[mid].value;
        }
        return nullptr;
    }

    const TokenTableAssociation<T>* m_begin;
    const TokenTableAssociation<T>* m_end;
    const T* m_default;
};
