#include "http/server/plugin/HttpHandlerBase.h"

#include <string>

#include "http/server/HTTPText.h"
#include "text/StringAlgorithms.h"

namespace {

bool IsBreak(unsigned char c) { return c == '\n' || c == '\r'; }

}  // namespace

UStringRef<UTF8> HttpHandlerBase::ExtractHeaderLine(const UStringRef<UTF8>& text, const UStringRef<UTF8>& name)
{
    std::string key = HTTPText::Std(TrimAsciiWhitespace(name));
    if (key.empty() || key.back() != ':') key += ':';
    const std::string all = HTTPText::Std(text);
    std::size_t at = 0;
    for (;;) {
        at = all.find(key, at);
        if (at == std::string::npos) return UStringRef<UTF8>();
        if (at == 0 || IsBreak(static_cast<unsigned char>(all[at - 1]))) break;
        at += 1;
    }
    std::size_t end = at;
    for (;;) {
        while (end < all.size() && !IsBreak(static_cast<unsigned char>(all[end]))) ++end;
        if (end >= all.size()) break;
        std::size_t next = end + 1;
        if (all[end] == '\r' && next < all.size() && all[next] == '\n') ++next;
        if (next < all.size() && (all[next] == ' ' || all[next] == '\t')) {
            end = next;
            continue;
        }
        break;
    }
    return UStringRef<UTF8>(text.begin() + at, text.begin() + end);
}

UStringRef<UTF8> HttpHandlerBase::ExtractHeaderValue(const UStringRef<UTF8>& text, const UStringRef<UTF8>& name)
{
    const UStringRef<UTF8> line = ExtractHeaderLine(text, name);
    const UStringRef<UTF8> trimmed = TrimAsciiWhitespace(name);
    unsigned k = trimmed.SizeInUnits();
    if (k == 0 || trimmed.begin()[k - 1] != ':') k += 1;
    if (line.SizeInUnits() > k) return UStringRef<UTF8>(line.begin() + k, line.begin() + line.SizeInUnits());
    return UStringRef<UTF8>();
}
