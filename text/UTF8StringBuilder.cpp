#include "text/UTF8StringBuilder.h"

#include <algorithm>
#include <cstring>

UTF8StringBuilder& UTF8StringBuilder::operator=(const UStringRef<UTF8>& text)
{
    // Built aside first: the view may lie in this builder's own bytes.
    std::vector<uint8_t> bytes(text.begin(), text.begin() + text.SizeInUnits());
    m_bytes.swap(bytes);
    return *this;
}

UTF8StringBuilder& UTF8StringBuilder::operator+=(const UStringRef<UTF8>& text)
{
    const unsigned n = text.SizeInUnits();
    if (n == 0) return *this;
    if (m_bytes.capacity() - m_bytes.size() < n) {  // growing would invalidate a view of these bytes
        std::vector<uint8_t> bytes;
        bytes.reserve(std::max<std::size_t>(m_bytes.size() + n, 2 * m_bytes.size()));
        bytes.insert(bytes.end(), m_bytes.begin(), m_bytes.end());
        bytes.insert(bytes.end(), text.begin(), text.begin() + n);
        m_bytes.swap(bytes);
    } else {
        const std::size_t old = m_bytes.size();
        m_bytes.resize(old + n);  // within the capacity: the view stays valid
        std::memmove(m_bytes.data() + old, text.begin(), n);
    }
    return *this;
}

UStringRef<UTF8> UTF8StringBuilder::Ref() const
{
    if (m_bytes.empty()) return UStringRef<UTF8>();
    return UStringRef<UTF8>(m_bytes.data(), m_bytes.data() + m_bytes.size());
}
