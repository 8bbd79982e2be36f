#include "text/UFormat.h"

#include <algorithm>
#include <string>

#include "core/Ascii.h"
#include "text/MakeUString.h"
#include "text/Transcoder.h"

namespace {

bool BindingLess(const UFormatBinding& a, const UFormatBinding& b)
{
    if (a.first < b.first) return true;
    if (b.first < a.first) return false;
    return a.second < b.second;
}

// Sorted by name. Built on first use, so messages made during static initialisation find it.
ConstArrayOf<UFormatBinding> ReservedNames()
{
    static const UFormatBinding rows[] = {
        {U8("_cbrace"), U8("}")}, {U8("_cr"), U8("\r")},     {U8("_crlf"), U8("\r\n")},
        {U8("_lf"), U8("\n")},    {U8("_obrace"), U8("{")}, {U8("_tab"), U8("\t")},
    };
    return ConstArrayOf<UFormatBinding>(rows, sizeof rows / sizeof rows[0]);
}

// The value of the first row whose name equals name, or null.
const UStringRef<UTF8>* Lookup(const UStringRef<UTF8>& name, ConstArrayOf<UFormatBinding> rows)
{
    const UFormatBinding* found = std::lower_bound(
        rows.begin(), rows.end(), name, [](const UFormatBinding& row, const UStringRef<UTF8>& sought) {
            return row.first < sought;
        });
    return found != rows.end() && found->first == name ? &found->second : nullptr;
}

}  // namespace

UFormatIterator::UFormatIterator(const UStringRef<UTF8>& format, bool atEnd)
    : m_format(format), m_position(atEnd ? FormatEnd() : format.begin())
{
    GetNextSegment();
}

UFormatIterator& UFormatIterator::operator++()
{
    m_position = m_next;
    GetNextSegment();
    return *this;
}

void UFormatIterator::GetNextSegment()
{
    const uint8_t* const end = FormatEnd();
    if (m_position == end) {
        m_segment = UFormatSegment{false, UStringRef<UTF8>(m_position, m_position)};
        m_next = m_position;
        return;
    }
    const UStringRef<UTF8> rest(m_position, end);
    const uint8_t* open = Find(rest, uint8_t('{'));
    if (open != m_position) {
        m_segment = UFormatSegment{false, UStringRef<UTF8>(m_position, open)};
        m_next = open;
        return;
    }
    const uint8_t* close = Find(UStringRef<UTF8>(open + 1, end), uint8_t('}'));
    if (close == end) throw BadFormatStringError();
    m_segment = UFormatSegment{true, UStringRef<UTF8>(open + 1, close)};
    m_next = close + 1;
}

bool IsFormatVariableNameReserved(const UStringRef<UTF8>& name)
{
    if (name.IsEmpty()) throw ImproperFormatVariableName();
    return name.begin()[0] == '_';
}

void CheckFormatVariableName(const UStringRef<UTF8>& name)
{
    if (IsFormatVariableNameReserved(name)) {
        if (!Lookup(name, ReservedNames())) throw UndefinedFormatVariable();
        return;
    }
    // The first byte is only known not to be "_".
    for (const uint8_t* p = name.begin() + 1; p != name.end(); ++p) {
        if (!Ascii::Alphanumeric().Contains(*p)) throw ImproperFormatVariableName();
    }
}

void MakeFormatParameterBindings(const UStringRef<UTF8>& bindingFormat, ConstArrayOf<UStringRef<UTF8>> arguments,
                                 ArrayOf<UFormatBinding> bindings)
{
    uint32_t bound = 0;
    const UFormatIterator end(bindingFormat, true);
    for (UFormatIterator segment(bindingFormat); segment != end; ++segment) {
        if (!segment->isPlaceholder) continue;
        CheckFormatVariableName(segment->text);
        if (IsFormatVariableNameReserved(segment->text)) continue;
        if (bound >= arguments.Count() || bound >= bindings.Count()) throw TooManyFormatArguments();
        bindings[bound] = UFormatBinding(segment->text, arguments[bound]);
        ++bound;
    }
    if (bound < arguments.Count() || bound < bindings.Count()) throw TooFewFormatArguments();
    std::sort(bindings.begin(), bindings.begin() + bound, BindingLess);
}

UStringRef<UTF8> FormatExpressionValue(const UStringRef<UTF8>& name, ConstArrayOf<UFormatBinding> bindings)
{
    const UStringRef<UTF8>* value = Lookup(name, IsFormatVariableNameReserved(name) ? ReservedNames() : bindings);
    if (!value) throw UndefinedFormatVariable();
    return *value;
}

UStringRef<UTF8> FormatSegmentValue(const UFormatSegment& segment, ConstArrayOf<UFormatBinding> bindings)
{
    return segment.isPlaceholder ? FormatExpressionValue(segment.text, bindings) : segment.text;
}

AutoUString<UTF8> MakeUString(FormattedStringIterator first, FormattedStringIterator last)
{
    std::string text;
    for (; first != last; ++first) {
        const UStringRef<UTF8> value = first.Value();
        text.append(reinterpret_cast<const char*>(value.begin()), value.SizeInUnits());
    }
    return MakeUString(EncodingCast<UTF8>(text));
}

FormatPlusArguments<0> UFormat(const UStringRef<UTF8>& format, const UStringRef<UTF8>& fallback,
                               const FormatOverrideContext& context)
{
    return FormatPlusArguments<0>(format, context.Override(format, fallback));
}

FormatPlusArguments<0> UFormat(const UStringRef<UTF8>& format, const UStringRef<UTF8>& fallback)
{
    return UFormat(format, fallback, GlobalFormatOverrideContext());
}

FormatPlusArguments<0> UFixedFormat(const char* format)
{
    const UStringRef<UTF8> text = EncodingCast<UTF8>(format);
    return FormatPlusArguments<0>(text, text);
}

template <>
AutoUString<UTF8> Formatted<const char*>(const char* const& text)
{
    return Transcode<UTF8, Local8Bit>(EncodingCast<Local8Bit>(text));
}
