/*
 * Reads a request's "Range" into inclusive byte positions without knowing the file's length, so an
 * open end stays at 2^64 - 1 for the reader to cut down, and builds the 416 answer.
 */
#include "http/server/static/ByteRangeHeader.h"

#include <string>

#include "core/AsciiNumerals.h"
#include "http/server/HTTPText.h"
#include "text/StringAlgorithms.h"

ByteRange ParseRangeHeader(const HTTPHeaders& headers, bool* given)
{
    if (given) *given = false;
    ByteRange range(0, ~uint64_t(0));
    const std::string value = HTTPText::Std(headers.ValueOrEmpty(U8("Range")));
    // Another unit, like an absent header, yields the whole file with given left false.
    if (value.compare(0, 6, "bytes=") != 0) return range;
    const std::string rest = value.substr(6);
    const std::size_t dash = rest.find('-');
    if (dash == std::string::npos) return range;
    const std::string head = rest.substr(0, dash);
    const std::string tail = rest.substr(dash + 1);
    const UStringRef<UTF8> first = TrimAsciiWhitespace(HTTPText::Ref(head));
    const UStringRef<UTF8> last = TrimAsciiWhitespace(HTTPText::Ref(tail));
    range.first = ReadAsciiDecimalNumeral64(ConstData(first.begin(), first.begin() + first.SizeInUnits()));
    // "bytes=5-" has an empty tail and keeps the starting 2^64 - 1.
    if (!last.IsEmpty())
        range.second = ReadAsciiDecimalNumeral64(ConstData(last.begin(), last.begin() + last.SizeInUnits()));
    // Equal ends pass: 7-7 is one byte. A throw here leaves given false.
    if (range.first > range.second) throw InvalidRange();
    if (given) *given = true;
    return range;
}

HTTPResponse RangeNotSatisfiable(uint64_t length)
{
    HTTPResponse r = ErrorHTTPResponse(416);
    const std::string range = "bytes */" + std::to_string(length);
    r.Header(U8("Content-Range"), HTTPText::Ref(range));
    return r;
}
