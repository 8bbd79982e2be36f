#pragma once

// What the diagnostics page builders share: filling a template with the {name} formatter (the placeholders
// in order of appearance, the arguments inserted as they are), and the text forms of the values the page
// shows. Every value that comes from settings, state or a request goes through Html before it is inserted.

#include <cstdint>
#include <string>
#include <vector>

#include "text/AutoUString.h"
#include "text/UStringRef.h"
#include "text/time/TimeInterval.h"

AutoUString<UTF8> FillTemplate(const std::string& format, const std::vector<std::string>& arguments);

namespace diagnosticsform {

std::string Number(uint64_t value);
std::string Switch(bool value);
// HTML-escaped (quotes too, so the text is safe in an attribute value as well).
std::string Html(const UStringRef<UTF8>& text);
std::string Html(const std::string& text);
// A time interval in whole seconds, minutes or milliseconds, truncated toward zero.
std::string Seconds(TimeInterval t);
std::string Minutes(TimeInterval t);
std::string Milliseconds(TimeInterval t);
// A fraction times 100 at precision 1.0: "15.0", "0.0".
std::string Percent(double fraction);
// part / whole * 100 at precision 0.01: "0.00", "NaN" for 0 / 0.
std::string Percentage(uint64_t part, uint64_t whole);
std::string Std(const UStringRef<UTF8>& text);

}  // namespace diagnosticsform
