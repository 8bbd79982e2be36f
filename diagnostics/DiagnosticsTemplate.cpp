/*
 * Builds the text pieces that the diagnostics pages are made of. FillTemplate wraps the format and
 * the arguments in views, binds one argument to each placeholder and writes the result in one
 * pass. The helpers in diagnosticsform turn numbers, intervals and fractions into the strings that
 * serve as those arguments. None of them keeps state between calls.
 */
#include "diagnostics/DiagnosticsTemplate.h"

#include <cmath>

#include "core/AsciiFloatingPoint.h"
#include "core/AsciiNumerals.h"
#include "http/server/HTTPText.h"
#include "text/HTMLEscaper.h"
#include "text/UFormat.h"

AutoUString<UTF8> FillTemplate(const std::string& format, const std::vector<std::string>& arguments)
{
    const UStringRef<UTF8> text = HTTPText::Ref(format);
    const FormatPlusArguments<0> message = UFormat(text, text);
    // These are views into the strings of arguments, so arguments has to stay unchanged until the
    // text is built in the return statement.
    std::vector<UStringRef<UTF8>> values;
    values.reserve(arguments.size());
    for (const std::string& argument : arguments) values.push_back(HTTPText::Ref(argument));
    std::vector<UFormatBinding> bindings(arguments.size());
    MakeFormatParameterBindings(message.BindingFormat(),
                                ConstArrayOf<UStringRef<UTF8>>(values.data(), values.data() + values.size()),
                                ArrayOf<UFormatBinding>(bindings.data(), bindings.data() + bindings.size()));
    const ConstArrayOf<UFormatBinding> bound(bindings.data(), bindings.data() + bindings.size());
    // The two iterators mark the start and the end of the same output format; both need the same
    // bindings.
    return MakeUString(FormattedStringIterator(UFormatIterator(message.OutputFormat()), bound),
                       FormattedStringIterator(UFormatIterator(message.OutputFormat(), true), bound));
}

namespace diagnosticsform {

std::string Std(const UStringRef<UTF8>& text) { return HTTPText::Std(text); }

std::string Number(uint64_t value)
{
    const auto text = MakeAsciiDecimalNumeral64(value);
    return std::string(text.CString(), text.Length());
}

std::string Switch(bool value) { return value ? "1" : "0"; }

std::string Html(const UStringRef<UTF8>& text) { return Std(EscapeHTML(text, 0).Ref()); }

std::string Html(const std::string& text) { return Html(HTTPText::Ref(text)); }

namespace {

std::string Signed(int64_t value) { return std::to_string(value); }

std::string Floating(double value, double precision)
{
    const FloatingPointText text = MakeAsciiFloatingPoint(value, precision);
    return std::string(text.CString(), text.Length());
}

}  // namespace

// Integer division drops the remainder: 1999999 microseconds give "1", and -1999999 give "-1".
std::string Seconds(TimeInterval t) { return Signed(t.Microseconds() / 1000000); }
std::string Minutes(TimeInterval t) { return Signed(t.Microseconds() / 60000000); }
std::string Milliseconds(TimeInterval t) { return Signed(t.Microseconds() / 1000); }

std::string Percent(double fraction)
{
    // For example 0.29 * 100.0 is 28.999999999999996 in a double; it lies within 1e-9 of 29, so 29
    // is written.
    const double percent = fraction * 100.0;
    // A stored whole percentage comes back from the fraction one bit off at most: show it whole.
    const double whole = std::round(percent);
    return Floating(std::fabs(percent - whole) < 1e-9 ? whole : percent, 1.0);
}

std::string Percentage(uint64_t part, uint64_t whole)
{
    // The division is done in doubles, so a whole of 0 raises no error: the result is not a finite
    // number, and its text leaves by the letter check below without being padded.
    std::string text = Floating(static_cast<double>(part) / static_cast<double>(whole) * 100.0, 0.01);
    // The writer stops at one fraction digit for a whole value ("0.0"); the page shows two.
    if (text.find_first_not_of("-0123456789.") != std::string::npos) return text;
    const size_t point = text.find('.');
    if (point == std::string::npos) return text + ".00";
    // Pads to two digits after the point: "0.0" has its point at 1 and 3 characters, so 4 - 3 = 1
    // zero is added; "12.34" gets none.
    text.append(point + 3 > text.size() ? point + 3 - text.size() : 0, '0');
    return text;
}

}  // namespace diagnosticsform
