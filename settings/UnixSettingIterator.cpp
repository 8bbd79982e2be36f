#include "settings/UnixSettingIterator.h"

#include "settings/RegistrySimulator.h"
#include "text/MakeUString.h"

namespace {

const uint8_t* FindByte(const uint8_t* begin, const uint8_t* end, uint8_t byte)
{
    for (const uint8_t* p = begin; p < end; ++p) {
        if (*p == byte) return p;
    }
    return nullptr;
}

}  // namespace

UnixSettingIterator::UnixSettingIterator(int32_t k, const UStringRef<UTF8>& r) : kind(k), root(r)
{
    ++*this;
}

UnixSettingIterator::UnixSettingIterator(int32_t k, const UStringRef<UTF8>& r, const UStringRef<UTF8>& s)
    : kind(k), root(r), section(s)
{
    ++*this;
}

UnixSettingIterator::UnixSettingIterator(int32_t k, const UStringRef<UTF8>& r, const UStringRef<UTF8>& s,
                                         const UStringRef<UTF8>& name)
    : kind(k), root(r), section(s), singleItem(1)
{
    AutoUString<UTF8> path = MakeUString(root.Ref());
    path += U8("\\");
    path += section.Ref();
    current = UnixSetting(kind, path, name);
    atEnd = current.Exists() ? 0 : 1;
}

UnixSettingIterator& UnixSettingIterator::operator++()
{
    if (singleItem != 0) {
        atEnd = 1;
        return *this;
    }
    AutoUString<UTF8> prefix = MakeUString(root.Ref());
    if (section.SizeInUnits() != 0) {
        prefix += U8("\\");
        prefix += section.Ref();
    }
    const unsigned n = prefix.SizeInUnits();
    for (;;) {
        AutoUString<UTF8> sectionName;
        if (!GetRegNextSectionName(handle, sectionName)) {
            atEnd = 1;
            return *this;
        }
        const UStringRef<UTF8> text = sectionName.Ref();
        if (text.SizeInUnits() <= n + 1 || UStringRef<UTF8>(text.begin(), text.begin() + n) != prefix.Ref() ||
            text.begin()[n] != '\\') {
            continue;
        }
        const uint8_t* restBegin = text.begin() + n + 1;
        const uint8_t* restEnd = text.end();
        const uint8_t* slash = FindByte(restBegin, restEnd, '\\');
        if (section.SizeInUnits() != 0) {
            if (slash != nullptr) continue;
            current = UnixSetting(kind, prefix.Ref(), UStringRef<UTF8>(restBegin, restEnd));
        } else {
            if (slash == nullptr || slash == restBegin || slash + 1 == restEnd ||
                FindByte(slash + 1, restEnd, '\\') != nullptr) {
                continue;
            }
            AutoUString<UTF8> path = MakeUString(prefix.Ref());
            path += U8("\\");
            path += UStringRef<UTF8>(restBegin, slash);
            current = UnixSetting(kind, path.Ref(), UStringRef<UTF8>(slash + 1, restEnd));
        }
        atEnd = 0;
        return *this;
    }
}
