#include <gtest/gtest.h>

#include <string>

#include "text/HTMLEscaper.h"
#include "text/UString.h"

namespace {

UStringRef<UTF8> Utf8(const std::string& bytes)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    return UStringRef<UTF8>(begin, begin + bytes.size());
}

std::string Escaped(const std::string& text, int flags)
{
    const HTMLEncodedString escaped = EscapeHTML(Utf8(text), flags);
    return std::string(reinterpret_cast<const char*>(escaped.begin()), escaped.SizeInUnits());
}

TEST(HTMLEscaper, Table)
{
    const struct {
        std::string text;
        int flags;
        const char* escaped;
    } rows[] = {
        {"a<&\" ", 0, "a&lt;&amp;&quot; "},
        {"x>y", 0, "x&gt;y"},
        {"it's", 0, "it&#39;s"},
        {std::string("a\0b", 3), 0, "a&#00;b"},
        {"a b", 2, "a&nbsp;b"},
        {"a\nb", 4, "a\n<br />b"},
        {"a\nb", 0, "a\nb"},
        {"a&b<", 8, "a&b&lt;"},
        {"caf\xC3\xA9", 0, "caf\xC3\xA9"},
        {"", 0, ""},
        {"<>", 2 | 4 | 8, "&lt;&gt;"},
    };
    for (const auto& row : rows) EXPECT_EQ(Escaped(row.text, row.flags), row.escaped) << row.text;
}

TEST(HTMLEscaper, PiecesCutAnywhere)
{
    UStringBuilder<UTF8> builder;
    HTMLEscaper escaper(0);
    UTextReceiver<UTF8>& filter = escaper(builder);
    filter.Start(UTF8());
    const std::string text = "<b>\"x\"</b>";
    for (char c : text) filter.Receive(ConstArrayOf<uint8_t>(reinterpret_cast<const uint8_t*>(&c),
                                                             reinterpret_cast<const uint8_t*>(&c) + 1));
    filter.ReceiveEnd();
    const AutoUString<UTF8> out = builder.Finish();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.begin()), out.SizeInUnits()),
              "&lt;b&gt;&quot;x&quot;&lt;/b&gt;");
}

}  // namespace
