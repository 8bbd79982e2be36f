#pragma once

// The reader of a versioned list body: the first line is the version (skipped, whatever it holds); every
// later non-empty line goes whole to Policy::Parse and the object is appended to the bound list. Policy
// also names the failure of an over-long line or an over-full list (Policy::TooLarge), thrown before the
// line or the list grows past its bound.

#include <cstdint>
#include <string>
#include <vector>

#include "core/LineReceiver.h"
#include "text/UStringRef.h"

template <class Policy>
class VersionedObjectListReceiver : public LineReceiver {
public:
    using Object = typename Policy::Object;

    VersionedObjectListReceiver(std::vector<Object>& list, uint32_t maxLineBytes, uint32_t maxObjects)
        : m_list(list), m_maxLineBytes(maxLineBytes), m_maxObjects(maxObjects)
    {
    }

    void Start(uint64_t) override
    {
        m_inVersion = true;
        m_line.clear();
    }

    void Receive(ConstData text) override
    {
        if (m_inVersion) return;  // the version's value is never used
        if (text.Length() > m_maxLineBytes - m_line.size()) Policy::TooLarge(Line());
        m_line.append(text.Chars(), text.Length());
    }

    void ReceiveLineBreak(Range<uint64_t>) override { EndLine(); }
    void ReceiveEnd(uint64_t) override { EndLine(); }

private:
    UStringRef<UTF8> Line() const
    {
        const auto* begin = reinterpret_cast<const unsigned char*>(m_line.data());
        return UStringRef<UTF8>(begin, begin + m_line.size());
    }

    void EndLine()
    {
        if (m_inVersion) {
            m_inVersion = false;
            return;
        }
        if (m_line.empty()) return;
        if (m_list.size() >= m_maxObjects) Policy::TooLarge(Line());
        m_list.push_back(Policy::Parse(Line()));
        m_line.clear();
    }

    std::vector<Object>& m_list;
    const uint32_t m_maxLineBytes;
    const uint32_t m_maxObjects;
    bool m_inVersion = true;
    std::string m_line;
};
