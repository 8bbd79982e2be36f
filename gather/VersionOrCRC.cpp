#include "gather/VersionOrCRC.h"

#include "core/AsciiNumerals.h"
#include "text/EncodingCast.h"
#include "text/MakeUString.h"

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

AutoUString<UTF8> VersionOrCRC::GetString() const
{
    if (!m_present) return MakeUString(U8("(no expected version)"));
    AutoUString<UTF8> text = MakeUString(m_isCRC ? U8("(CRC: ") : U8("(Integral: "));
    text += EncodingCast<UTF8>(ConstData(MakeAsciiDecimalNumeral(m_value)));
    text += U8(")");
    return text;
}
