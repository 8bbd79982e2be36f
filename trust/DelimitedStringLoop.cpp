#include "trust/DelimitedStringLoop.h"


namespace {

UStringRef<UTF8> Utf8Ref(ConstData bytes) { return UStringRef<UTF8>(bytes.begin(), bytes.begin() + bytes.Length()); }
ConstData BytesOf(const UStringRef<UTF8>& text) { return ConstData(text.begin(), text.SizeInUnits()); }
UStringRef<UTF8> Trimmed(ConstData text) { return Utf8Ref(TrimAsciiWhitespace(text)); }

}  // namespace

void DelimitedStringLoop::Start(ConstData text, unsigned char delimiter, const UStringRef<UTF8>& defaultText)
{
    const UStringRef<UTF8> trimmed = Trimmed(text);
    m_rest = trimmed.IsEmpty() ? defaultText : trimmed;
    m_delimiter = delimiter;
}

UStringRef<UTF8> DelimitedStringLoop::GetStringItem() const
{
    const ConstData rest = BytesOf(m_rest.Ref());
    unsigned end = rest.PositionOf(m_delimiter);
    if (end == ConstData::notFound)
        end = rest.Length();
    while (end > 0 && rest[end - 1] == ' ')
        --end;
    return Utf8Ref(ConstData(rest.begin(), end));
}

void DelimitedStringLoop::Next()
{
    const ConstData rest = BytesOf(m_rest.Ref());
    const unsigned at = rest.PositionOf(m_delimiter);
    if (at == ConstData::notFound) {
        m_rest = CopiedUString<UTF8>();
        return;
    }
    m_rest = CopiedUString<UTF8>(Trimmed(ConstData(rest.begin() + at + 1, rest.end())));
}

std::vector<CopiedUString<UTF8>> DelimitedStringLoop::GetAllStringItems()
{
    std::vector<CopiedUString<UTF8>> items;
    while (Unfinished()) {
        items.emplace_back(GetStringItem());
        Next();
    }
    return items;
}
