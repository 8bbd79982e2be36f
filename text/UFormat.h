#pragma once

// The {name} message formatter. A message is one expression: a format, then + each argument (UTF-8 text)
// in the order in which the format names its placeholders, then MakeUString:
//
//     MakeUString(UFixedFormat("Error downloading {_obrace}{target}{_cbrace}: {status}{_crlf}") + target + status)
//
// The arguments are bound in order to the non-reserved placeholders of the binding format; the output
// format (the same text, or a replacement from the format overrides) is then written out with each
// placeholder replaced by the value bound to its name. Argument values are copied verbatim: braces or
// reserved names inside them are never interpreted, so outside text is safe to pass as an argument.
//
// Reserved names take no argument: {_obrace} "{", {_cbrace} "}", {_cr}, {_lf}, {_crlf}, {_tab}. There is no
// escape by doubling. Nothing is copied until the text is made: the format and argument texts must live
// until the end of the full expression.

#include <array>
#include <cstdint>
#include <utility>

#include "core/ArrayOf.h"
#include "core/DebuggableException.h"
#include "text/AutoUString.h"
#include "text/EncodingCast.h"
#include "text/FormatOverride.h"
#include "text/UStringRef.h"

// A "{" has no "}" anywhere after it.
class BadFormatStringError : public DebuggableException {};
// A placeholder name is empty, or (binding format) a byte after the first of a non-reserved name is not an
// ASCII letter or digit.
class ImproperFormatVariableName : public DebuggableException {};
// A name beginning with "_" is not reserved, or an output placeholder has no binding.
class UndefinedFormatVariable : public DebuggableException {};
// The binding format has more non-reserved placeholders than there are arguments.
class TooManyFormatArguments : public DebuggableException {};
// Arguments are left over after the last placeholder of the binding format.
class TooFewFormatArguments : public DebuggableException {};

using UFormatBinding = std::pair<UStringRef<UTF8>, UStringRef<UTF8>>;  // {name, value}

// One piece of a format: literal text, or a placeholder's name without its braces.
struct UFormatSegment {
    bool isPlaceholder = false;
    UStringRef<UTF8> text;
};

// A cursor over the segments of a format. Two cursors over one format are at the same place when their
// positions are equal.
class UFormatIterator {
public:
    UFormatIterator() = default;
    // At the format's first segment, or at its end.
    explicit UFormatIterator(const UStringRef<UTF8>& format, bool atEnd = false);

    const UFormatSegment& operator*() const { return m_segment; }
    const UFormatSegment* operator->() const { return &m_segment; }
    UFormatIterator& operator++();
    bool operator==(const UFormatIterator& other) const { return m_position == other.m_position; }
    bool operator!=(const UFormatIterator& other) const { return m_position != other.m_position; }

    // Parses the segment that starts at the current position; BadFormatStringError for a "{" without "}".
    void GetNextSegment();

private:
    const uint8_t* FormatEnd() const { return m_format.begin() + m_format.SizeInUnits(); }

    UStringRef<UTF8> m_format;
    const uint8_t* m_position = nullptr;
    const uint8_t* m_next = nullptr;
    UFormatSegment m_segment;
};

// True when the name begins with "_"; ImproperFormatVariableName for an empty name.
bool IsFormatVariableNameReserved(const UStringRef<UTF8>& name);
// Returns normally or throws ImproperFormatVariableName or UndefinedFormatVariable.
void CheckFormatVariableName(const UStringRef<UTF8>& name);

// Binds the arguments in order to the non-reserved placeholders of the binding format (one slot per
// argument) and sorts the slots by name, then value.
void MakeFormatParameterBindings(const UStringRef<UTF8>& bindingFormat, ConstArrayOf<UStringRef<UTF8>> arguments,
                                 ArrayOf<UFormatBinding> bindings);
// The value of one placeholder name: a reserved value, or the first binding of the name in sorted order.
UStringRef<UTF8> FormatExpressionValue(const UStringRef<UTF8>& name, ConstArrayOf<UFormatBinding> bindings);
// A literal's own text, or the value of a placeholder.
UStringRef<UTF8> FormatSegmentValue(const UFormatSegment& segment, ConstArrayOf<UFormatBinding> bindings);

// A cursor over the output format together with the bindings.
class FormattedStringIterator {
public:
    FormattedStringIterator(const UFormatIterator& segments, ConstArrayOf<UFormatBinding> bindings)
        : m_segments(segments), m_bindings(bindings) {}

    const UFormatSegment& operator*() const { return *m_segments; }
    UStringRef<UTF8> Value() const { return FormatSegmentValue(*m_segments, m_bindings); }
    FormattedStringIterator& operator++() {
        ++m_segments;
        return *this;
    }
    bool operator==(const FormattedStringIterator& other) const { return m_segments == other.m_segments; }
    bool operator!=(const FormattedStringIterator& other) const { return m_segments != other.m_segments; }

private:
    UFormatIterator m_segments;
    ConstArrayOf<UFormatBinding> m_bindings;
};

// The text from first up to last.
AutoUString<UTF8> MakeUString(FormattedStringIterator first, FormattedStringIterator last);

// A format with its N arguments bound, the bindings held inline.
template <unsigned N>
class FormattedString {
public:
    FormattedString(const UStringRef<UTF8>& format, const std::array<UFormatBinding, N>& bindings)
        : m_format(format), m_bindings(bindings) {}

    FormattedStringIterator begin() const { return FormattedStringIterator(UFormatIterator(m_format), Bindings()); }
    FormattedStringIterator end() const { return FormattedStringIterator(UFormatIterator(m_format, true), Bindings()); }

private:
    ConstArrayOf<UFormatBinding> Bindings() const { return ConstArrayOf<UFormatBinding>(m_bindings.data(), m_bindings.data() + N); }

    UStringRef<UTF8> m_format;
    std::array<UFormatBinding, N> m_bindings;
};

template <unsigned N>
AutoUString<UTF8> MakeUString(const FormattedString<N>& text)
{
    return MakeUString(text.begin(), text.end());
}

// A format waiting for its arguments; everything is a view.
template <unsigned N>
class FormatPlusArguments {
public:
    FormatPlusArguments(const FormatPlusArguments<N - 1>& previous, const UStringRef<UTF8>& argument)
        : m_bindingFormat(previous.BindingFormat()), m_outputFormat(previous.OutputFormat()) {
        for (unsigned i = 0; i + 1 < N; ++i) m_arguments[i] = previous.Arguments()[i];
        m_arguments[N - 1] = argument;
    }

    const UStringRef<UTF8>& BindingFormat() const { return m_bindingFormat; }
    const UStringRef<UTF8>& OutputFormat() const { return m_outputFormat; }
    const UStringRef<UTF8>* Arguments() const { return m_arguments; }

private:
    UStringRef<UTF8> m_bindingFormat;
    UStringRef<UTF8> m_outputFormat;
    UStringRef<UTF8> m_arguments[N];
};

template <>
class FormatPlusArguments<0> {
public:
    FormatPlusArguments(const UStringRef<UTF8>& bindingFormat, const UStringRef<UTF8>& outputFormat)
        : m_bindingFormat(bindingFormat), m_outputFormat(outputFormat) {}

    const UStringRef<UTF8>& BindingFormat() const { return m_bindingFormat; }
    const UStringRef<UTF8>& OutputFormat() const { return m_outputFormat; }
    const UStringRef<UTF8>* Arguments() const { return nullptr; }

private:
    UStringRef<UTF8> m_bindingFormat;
    UStringRef<UTF8> m_outputFormat;
};

// The next argument, appended last.
template <unsigned N>
FormatPlusArguments<N + 1> operator+(const FormatPlusArguments<N>& format, const UStringRef<UTF8>& argument)
{
    return FormatPlusArguments<N + 1>(format, argument);
}

// Binds (every binding error is raised here, before any output), then writes out.
template <unsigned N>
AutoUString<UTF8> MakeUString(const FormatPlusArguments<N>& message)
{
    std::array<UFormatBinding, N> bindings;
    MakeFormatParameterBindings(message.BindingFormat(), ConstArrayOf<UStringRef<UTF8>>(message.Arguments(), message.Arguments() + N),
                                ArrayOf<UFormatBinding>(bindings.data(), bindings.data() + N));
    return MakeUString(FormattedString<N>(message.OutputFormat(), bindings));
}

// Binds by format and writes out the context's replacement of it (the fallback when it has none).
FormatPlusArguments<0> UFormat(const UStringRef<UTF8>& format, const UStringRef<UTF8>& fallback,
                               const FormatOverrideContext& context);
// The same with GlobalFormatOverrideContext().
FormatPlusArguments<0> UFormat(const UStringRef<UTF8>& format, const UStringRef<UTF8>& fallback);
// A NUL-terminated UTF-8 format that binds and is written out, without override lookup.
FormatPlusArguments<0> UFixedFormat(const char* format);

// Argument text made from other values.
template <class T>
AutoUString<UTF8> Formatted(const T& value);
// A NUL-terminated text in the local 8-bit encoding, transcoded to UTF-8 (a null pointer gives empty text).
template <>
AutoUString<UTF8> Formatted<const char*>(const char* const& text);
