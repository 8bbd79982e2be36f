#include "formats/URLDotSegments.h"

#include <string>

#include "text/MakeUString.h"

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0; }

UStringRef<UTF8> RefOf(const std::string& s)
{
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    return UStringRef<UTF8>(b, b + s.size());
}

}  // namespace

void RemoveLastURLPathSegment(CopiedUString<UTF8>& output)
{
    const UStringRef<UTF8> text = output.Ref();
    const unsigned char* begin = text.begin();
    const unsigned char* end = begin + text.SizeInUnits();
    if (end > begin && end[-1] == '/')
        --end;
    while (end > begin && end[-1] != '/')
        --end;
    if (end > begin)
        --end;  // the "/" itself goes too
    output = UStringRef<UTF8>(begin, end);
}

AutoUString<UTF8> FirstURLPathComponent(const UStringRef<UTF8>& text)
{
    const unsigned char* p = text.begin();
    const unsigned char* end = p + text.SizeInUnits();
    if (p < end && *p == '/')
        ++p;
    while (p < end && *p != '/')
        ++p;
    return MakeUString(UStringRef<UTF8>(text.begin(), p));
}

CopiedURLPath RemoveDotSegments(URLPath path)
{
    std::string input(reinterpret_cast<const char*>(path.begin), path.Length());
    CopiedUString<UTF8> output;
    while (!input.empty()) {
        if (StartsWith(input, "../")) {
            input.erase(0, 3);
        } else if (StartsWith(input, "./")) {
            input.erase(0, 2);
        } else if (StartsWith(input, "/./")) {
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (StartsWith(input, "/../")) {
            input.erase(0, 3);
            RemoveLastURLPathSegment(output);
        } else if (input == "/..") {
            input = "/";
            RemoveLastURLPathSegment(output);
        } else if (input == ".." || input == ".") {
            break;
        } else {
            const AutoUString<UTF8> first = FirstURLPathComponent(RefOf(input));
            output += first.Ref();
            input.erase(0, first.SizeInUnits());
        }
    }
    return CopiedURLPath(output.Ref());
}
