/*
 * Builds the texts of the parameter exceptions and does the work on one parameter's value list:
 * editing, searching, reading the single value and writing query text. The flag and number readers
 * go through GetSingleValueString, so what happens with several values or with none is decided
 * there once.
 */
#include "http/server/cgi/CGIParameter.h"

#include <algorithm>
#include <string>

#include "core/AsciiNumerals.h"
#include "formats/URLQueryBuilder.h"
#include "http/server/HTTPText.h"

namespace {

AutoUString<UTF8> Message(const char* before, const UStringRef<UTF8>& name, const char* after)
{
    return MakeUString(HTTPText::Ref(before + HTTPText::Std(name) + after));
}

ConstData Bytes(const UStringRef<UTF8>& text)
{
    // The end comes from the unit count, so no terminating zero is needed.
    return ConstData(text.begin(), text.begin() + text.SizeInUnits());
}

}  // namespace

URLParameterNotFound::URLParameterNotFound(const UStringRef<UTF8>& name)
    : NonDumpableExceptionPL(Message("Parameter \"", name, "\" not found.").Ref())
{
}

MoreThanOneURLValue::MoreThanOneURLValue(const UStringRef<UTF8>& name)
    : NonDumpableExceptionPL(
          Message("More than one value exists for parameter \"", name, "\" when only one was expected.").Ref())
{
}

CGIParameter::CGIParameter(const UStringRef<UTF8>& name, int32_t value) : m_name(name)
{
    // Kept as decimal text like other values: -5 becomes "-5", which GetSingleValueInt can read
    // back.
    AddValue(HTTPText::Ref(std::to_string(value)));
}

void CGIParameter::DeleteValue(const UStringRef<UTF8>& value)
{
    // remove_if only moves the kept values forward; the erase cuts off the leftover tail.
    m_values.erase(std::remove_if(m_values.begin(), m_values.end(),
                                  [&](const CopiedUString<UTF8>& v) { return v.Ref() == value; }),
                   m_values.end());
}

bool CGIParameter::Contains(const UStringRef<UTF8>& value) const
{
    return std::any_of(m_values.begin(), m_values.end(),
                       [&](const CopiedUString<UTF8>& v) { return v.Ref() == value; });
}

UStringRef<UTF8> CGIParameter::GetSingleValueString() const
{
    // Counts values without comparing them, so "1" given twice also throws.
    if (m_values.size() > 1) throw MoreThanOneURLValue(m_name.Ref());
    if (m_values.empty()) return U8("");
    // Refers to the stored value, so a caller that deletes the parameter must copy the text first.
    return m_values.front().Ref();
}

bool CGIParameter::GetSingleValueBool() const
{
    const UStringRef<UTF8> value = GetSingleValueString();
    // Other spellings count as true, "FALSE" and "00" among them.
    return !(value.IsEmpty() || value == U8("0") || value == U8("false"));
}

int32_t CGIParameter::GetSingleValueInt() const
{
    // No value gives empty text here, which is not read as 0.
    return ReadAsciiSignedDecimalNumeral(Bytes(GetSingleValueString()));
}

uint32_t CGIParameter::GetSingleValueUInt() const
{
    return ReadAsciiDecimalNumeral(Bytes(GetSingleValueString()));
}

int64_t CGIParameter::GetSingleValueInt64() const
{
    return ReadAsciiSignedDecimalNumeral64(Bytes(GetSingleValueString()));
}

uint64_t CGIParameter::GetSingleValueUInt64() const
{
    return ReadAsciiDecimalNumeral64(Bytes(GetSingleValueString()));
}

URLEncodedString CGIParameter::GetAsURL() const
{
    URLQueryBuilder query;
    const URLEncodedString name = URLQueryBuilder::Encode(m_name.Ref());
    // Name "a" with values "1" and "2" gives a=1&a=2; without values the query stays empty.
    for (const CopiedUString<UTF8>& value : m_values)
        query.Add(name, URLQueryBuilder::Encode(value.Ref()));
    return URLEncodedString(query.Result());
}

bool operator==(const CGIParameter& a, const CGIParameter& b)
{
    // Equal sizes let the loop index both lists; order counts, so 1,2 differs from 2,1.
    if (a.GetName() != b.GetName() || a.Values().size() != b.Values().size()) return false;
    for (std::size_t i = 0; i < a.Values().size(); ++i)
        if (a.Values()[i].Ref() != b.Values()[i].Ref()) return false;
    return true;
}
