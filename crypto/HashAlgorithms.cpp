/*
 * Checks names as they enter the list and compares them by NID, while storing and joining them in
 * the spelling given.
 */
#include "crypto/HashAlgorithms.h"

#include "crypto/HashAlgorithmNames.h"

void HashAlgorithms::push_back(const UStringRef<UTF8>& name)
{
    if (LookupHashAlgorithmNID(name) == 0)
        throw InvalidHashAlgorithmName(name);
    m_names.emplace_back(name);
}

CopiedUString<UTF8> HashAlgorithms::ToString() const
{
    AutoUString<UTF8> joined;
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        if (i != 0)
            joined += U8(",");
        joined += m_names[i].Ref();
    }
    return CopiedUString<UTF8>(joined);
}

bool operator==(const HashAlgorithms& a, const HashAlgorithms& b)
{
    if (a.size() != b.size())
        return false;
    // Since push_back refuses unknown names, two different ones cannot both give 0 here and pass
    // as equal.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LookupHashAlgorithmNID(a[i].Ref()) != LookupHashAlgorithmNID(b[i].Ref()))
            return false;
    return true;
}
