#include "gather/VersionOrCRC.h"

uint32_t VersionOrCRC::Value() const
{
    if (!m_present) throw InvalidVersionORCRCUsed();
    return m_value;
}

bool VersionOrCRC::IsCRC() const
{
    if (!m_present) throw InvalidVersionORCRCUsed();
    return m_isCRC;
}

bool operator<(const VersionOrCRC& a, const VersionOrCRC& b)
{
    if (!a.m_present || !b.m_present) return !a.m_present && b.m_present;
    if (a.m_isCRC != b.m_isCRC) return !a.m_isCRC;
    return a.m_value < b.m_value;
}

bool operator==(const VersionOrCRC& a, const VersionOrCRC& b)
{
    if (!a.m_present || !b.m_present) return a.m_present == b.m_present;
    return a.m_isCRC == b.m_isCRC && a.m_value == b.m_value;
}
