#include "platform/FileLocation.h"

#include <cstring>

#include "text/ByteStrings.h"
#include "text/Local8Bit.h"

namespace {

template <class E>
UStringRef<E> RefOfBytes(const void* begin, size_t length)
{
    const auto* b = static_cast<const UnitOf<E>*>(begin);
    return UStringRef<E>(b, b + length);
}

template <class E>
UStringRef<E> RefOfBytes(ConstData bytes)
{
    return RefOfBytes<E>(bytes.begin(), bytes.Length());
}

template <class E>
UStringRef<E> RefOfString(const std::string& s)
{
    return RefOfBytes<E>(s.data(), s.size());
}

AutoUString<UTF8> OwnedUTF8(ConstData bytes)
{
    AutoUString<UTF8> text(UTF8(), bytes.Length(), bytes.Length());
    if (bytes.Length() != 0) std::memcpy(text.Get(), bytes.begin(), bytes.Length());
    return text;
}

ConstData BytesOf(const UStringRef<UTF8>& text) { return ConstData(text.begin(), text.SizeInUnits()); }
ConstData BytesOf(const UStringRef<Binary8Bit>& bytes) { return ConstData(bytes.begin(), bytes.SizeInUnits()); }

// Drops every leading and trailing "/".
ConstData StripSlashes(ConstData name)
{
    const unsigned char* b = name.begin();
    const unsigned char* e = name.end();
    while (b < e && *b == '/') ++b;
    while (e > b && e[-1] == '/') --e;
    return ConstData(b, e);
}

bool SameByte(unsigned char a, unsigned char b, bool ignoreCase)
{
    if (!ignoreCase) return a == b;
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
    return lower(a) == lower(b);
}

bool SameBytes(const unsigned char* a, const unsigned char* b, unsigned n, bool ignoreCase)
{
    for (unsigned i = 0; i < n; ++i)
        if (!SameByte(a[i], b[i], ignoreCase)) return false;
    return true;
}

bool WildcardMatch(const unsigned char* name, const unsigned char* nameEnd, const unsigned char* pattern,
                   const unsigned char* patternEnd)
{
    if (name == nameEnd) {
        if (pattern == patternEnd) return true;
        if (*pattern == '*') return WildcardMatch(name, nameEnd, pattern + 1, patternEnd);
        return false;
    }
    if (pattern == patternEnd) return false;
    if (*pattern == '?' || *pattern == *name) return WildcardMatch(name + 1, nameEnd, pattern + 1, patternEnd);
    if (*pattern == '*') {
        if (pattern + 1 == patternEnd) return true;
        // Every non-empty tail of the name, longest first.
        for (const unsigned char* tail = name; tail < nameEnd; ++tail)
            if (WildcardMatch(tail, nameEnd, pattern + 1, patternEnd)) return true;
        return false;
    }
    return false;
}

}  // namespace


namespace UnixPlatform {

// ---- FileName ----

FileName::FileName(const UStringRef<UTF8>& text) : name(text) {}

FileName::FileName(AutoUString<UTF8>&& text) : name(text.Ref()) {}

FileName FileName::FromBytes(const UStringRef<Binary8Bit>& bytes)
{
    FileName result;
    result.binaryName = CopiedUString<Binary8Bit>(bytes);
    return result;
}

ConstData FileName::Bytes() const
{
    return IsBinary() ? BytesOf(binaryName.Ref()) : BytesOf(name.Ref());
}

UStringRef<UTF8> FileName::NameURef() const
{
    if (!IsBinary()) return name.Ref();
    const ConstData bytes = Bytes();
    return MakeUTF8Ref(RefOfBytes<Binary8Bit>(bytes));
}

int FileName::Compare(const FileName& other) const
{
    return ::Compare(Bytes(), other.Bytes());
}

AutoUString<UTF8> FileName::BaseNameString() const
{
    const ConstData bytes = BytesOf(NameURef());
    const unsigned char* lastDot = nullptr;
    for (const unsigned char* p = bytes.begin(); p < bytes.end(); ++p)
        if (*p == '.') lastDot = p;
    return OwnedUTF8(lastDot ? ConstData(bytes.begin(), lastDot) : bytes);
}

bool FileName::HasPrefix(const UStringRef<UTF8>& prefix, bool ignoreCase) const
{
    const ConstData bytes = Bytes();
    const unsigned n = prefix.SizeInUnits();
    if (n > bytes.Length()) return false;
    return SameBytes(bytes.begin(), prefix.begin(), n, ignoreCase);
}

bool FileName::HasSuffix(const UStringRef<UTF8>& suffix, bool ignoreCase) const
{
    const ConstData bytes = Bytes();
    const unsigned n = suffix.SizeInUnits();
    if (n > bytes.Length()) return false;
    return SameBytes(bytes.end() - n, suffix.begin(), n, ignoreCase);
}

bool FileName::HasExtension(const UStringRef<UTF8>& extension, bool ignoreCase) const
{
    if (!HasSuffix(extension, ignoreCase)) return false;
    const unsigned n = extension.SizeInUnits();
    if (n != 0 && extension.begin()[0] == '.') return true;
    const ConstData bytes = Bytes();
    return bytes.Length() > n && bytes.end()[-static_cast<long>(n) - 1] == '.';
}

FileName FileName::NameAfterPrefix(const UStringRef<UTF8>& prefix, bool ignoreCase) const
{
    if (!HasPrefix(prefix, ignoreCase)) throw PrefixDoesNotMatch();
    const ConstData bytes = Bytes();
    if (prefix.SizeInUnits() == bytes.Length()) throw IllegalFileName();
    return FileName(RefOfBytes<UTF8>(ConstData(bytes.begin() + prefix.SizeInUnits(), bytes.end())));
}

FileName FileName::NameBeforeExtension(const UStringRef<UTF8>& extension, bool ignoreCase) const
{
    if (!HasExtension(extension, ignoreCase)) throw ExtensionDoesNotMatch();
    const ConstData bytes = Bytes();
    if (extension.SizeInUnits() == bytes.Length()) throw IllegalFileName();
    return FileName(RefOfBytes<UTF8>(ConstData(bytes.begin(), bytes.end() - extension.SizeInUnits())));
}

FileName FileName::PrefixDigits() const
{
    const ConstData bytes = Bytes();
    const unsigned char* p = bytes.begin();
    while (p < bytes.end() && *p >= '0' && *p <= '9') ++p;
    if (p == bytes.begin()) throw IllegalFileName();
    return FileName(RefOfBytes<UTF8>(ConstData(bytes.begin(), p)));
}

TavrixFileType FileName::ExtensionType() const
{
    const UStringRef<UTF8> text = NameURef();
    const uint8_t* from = text.begin();
    for (const uint8_t* p = text.begin(); p < text.begin() + text.SizeInUnits(); ++p)
        if (*p == '.') from = p;
    return AdviceFileTypes::TypeOfExtension(UStringRef<UTF8>(from, text.begin() + text.SizeInUnits()));
}

bool FileName::MatchesWildCard(const UStringRef<UTF8>& pattern) const
{
    const ConstData bytes = Bytes();
    return WildcardMatch(bytes.begin(), bytes.end(), pattern.begin(), pattern.begin() + pattern.SizeInUnits());
}

// ---- FileLocation ----

FileLocation::FileLocation(const UStringRef<UTF8>& text)
{
    const unsigned n = text.SizeInUnits();
    if (n >= 2 && text.begin()[n - 1] == '/')
        path = CopiedUString<UTF8>(UStringRef<UTF8>(text.begin(), text.begin() + n - 1));
    else
        path = CopiedUString<UTF8>(text);
}

FileLocation::FileLocation(AutoUString<UTF8>&& text) : FileLocation(text.Ref()) {}

FileLocation::FileLocation(const UStringRef<Binary8Bit>& bytes) : binaryPath(bytes) {}

FileLocation::FileLocation(const char* localPath)
{
    if (!localPath) return;
    const size_t length = std::strlen(localPath);
    try {
        path = CopiedUString<UTF8>(ToUTF8(RefOfBytes<Local8Bit>(localPath, length)).Ref());
    } catch (const MultiByteToWideConvertError&) {
        binaryPath = CopiedUString<Binary8Bit>(RefOfBytes<Binary8Bit>(localPath, length));
    }
}

FileLocation::FileLocation(const FileLocation& parent, const UStringRef<UTF8>& name)
{
    if (parent.IsBinary()) {
        *this = FileLocation(parent, RefOfBytes<Binary8Bit>(BytesOf(name)));
        return;
    }
    if (parent.IsEmpty()) throw EmptyFileLocationError();
    const ConstData rest = StripSlashes(BytesOf(name));
    if (rest.Length() == 0) {
        *this = parent;
        return;
    }
    const UStringRef<UTF8> prefix = parent.path.Ref();
    const bool slash = prefix.SizeInUnits() != 0 && prefix.begin()[prefix.SizeInUnits() - 1] == '/';
    // Joined in storage of its final size.
    AutoUString<UTF8> joined(UTF8(), prefix.SizeInUnits() + (slash ? 0 : 1) + rest.Length(),
                             prefix.SizeInUnits() + (slash ? 0 : 1) + rest.Length());
    unsigned char* out = joined.Get();
    if (prefix.SizeInUnits() != 0) std::memcpy(out, prefix.begin(), prefix.SizeInUnits());
    out += prefix.SizeInUnits();
    if (!slash) *out++ = '/';
    std::memcpy(out, rest.begin(), rest.Length());
    // The storage itself becomes the path: a copy would be a second allocation.
    static_cast<AutoUString<UTF8>&>(path) = std::move(joined);
}

FileLocation::FileLocation(const FileLocation& parent, const UStringRef<Binary8Bit>& name)
{
    if (parent.IsEmpty()) throw EmptyFileLocationError();
    const ConstData prefix = parent.Bytes();
    const ConstData rest = StripSlashes(BytesOf(name));
    std::string joined(prefix.Chars(), prefix.Length());
    if (rest.Length() == 0) {
        binaryPath = CopiedUString<Binary8Bit>(RefOfString<Binary8Bit>(joined));
        return;
    }
    parentLength = static_cast<int32_t>(prefix.Length());
    if (joined.back() != '/')
        joined += '/';
    else
        parentLength -= 1;
    joined.append(rest.Chars(), rest.Length());
    binaryPath = CopiedUString<Binary8Bit>(RefOfString<Binary8Bit>(joined));
}

ConstData FileLocation::Bytes() const
{
    return IsBinary() ? BytesOf(binaryPath.Ref()) : BytesOf(path.Ref());
}

UStringRef<UTF8> FileLocation::PathRef() const
{
    if (!IsBinary()) return path.Ref();
    const ConstData bytes = Bytes();
    return MakeUTF8Ref(RefOfBytes<Binary8Bit>(bytes));
}

AutoUString<UTF8> FileLocation::GetDisplayPath() const
{
    if (!IsBinary()) return OwnedUTF8(Bytes());
    static const char digits[] = "0123456789abcdef";
    const ConstData bytes = Bytes();
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    if (IsUTF8(RefOfBytes<Binary8Bit>(bytes))) {
        text += " (UTF8: ";
        text.append(bytes.Chars(), bytes.Length());
        text += ")";
    }
    return OwnedUTF8(ConstData(text.data(), text.size()));
}

std::string FileLocation::LibPath() const
{
    const ConstData bytes = Bytes();
    // Under a UTF-8 codeset the local bytes are the name's own.
    if (IsBinary() || LocalTextIsUTF8()) return std::string(bytes.Chars(), bytes.Length());
    const AutoUString<Local8Bit> local = ToLocal8Bit(path.Ref());
    return std::string(local.begin(), local.end());
}

int FileLocation::Compare(const FileLocation& other) const
{
    return ::Compare(Bytes(), other.Bytes());
}

bool FileLocation::IsRoot() const
{
    if (IsEmpty()) throw EmptyFileLocationError();
    return Bytes() == ConstData("/");
}

FileLocation FileLocation::Parent() const
{
    if (IsEmpty()) throw EmptyFileLocationError();
    const ConstData bytes = Bytes();
    if (bytes == ConstData("/")) throw RootHasNoParent(*this, 0);
    if (IsBinary() && parentLength >= 1) {
        if (static_cast<unsigned>(parentLength) >= bytes.Length()) throw BinaryManipulationNotSupported();
        return FileLocation(RefOfBytes<Binary8Bit>(bytes.begin(), parentLength));
    }
    const unsigned char* slash = nullptr;
    for (const unsigned char* p = bytes.end(); p > bytes.begin(); --p)
        if (p[-1] == '/') {
            slash = p - 1;
            break;
        }
    if (!slash) throw InvalidFileLocation(*this, 0);
    if (slash == bytes.begin()) return FileLocation(U8("/"));
    FileLocation result;
    const ConstData head(bytes.begin(), slash);
    if (IsBinary())
        result.binaryPath = CopiedUString<Binary8Bit>(RefOfBytes<Binary8Bit>(head));
    else
        result.path = CopiedUString<UTF8>(RefOfBytes<UTF8>(head));
    return result;
}

FileName FileLocation::Name() const
{
    if (IsEmpty()) return FileName();
    const ConstData bytes = Bytes();
    if (IsBinary() && parentLength >= 1) {
        if (static_cast<unsigned>(parentLength) + 1 >= bytes.Length()) throw BinaryManipulationNotSupported();
        return FileName::FromBytes(RefOfBytes<Binary8Bit>(ConstData(bytes.begin() + parentLength + 1, bytes.end())));
    }
    const unsigned char* start = bytes.begin();
    for (const unsigned char* p = bytes.begin(); p < bytes.end(); ++p)
        if (*p == '/') start = p + 1;
    const ConstData last(start, bytes.end());
    if (IsBinary()) return FileName::FromBytes(RefOfBytes<Binary8Bit>(last));
    return FileName(RefOfBytes<UTF8>(last));
}

}  // namespace UnixPlatform

FileLocation FileLocation::Sibling(const UnixPlatform::FileName& name) const
{
    return Parent().Child(name.NameURef());
}

const FileLocation& FileLocation::RequireNonEmpty() const
{
    if (IsEmpty()) throw EmptyFileLocationError();
    return *this;
}

FileLocation FileLocationFromUTF8(const std::string& path)
{
    return FileLocation(RefOfString<UTF8>(path));
}

bool operator==(const UnixPlatform::FileName& a, const UnixPlatform::FileName& b) { return a.Compare(b) == 0; }
bool operator!=(const UnixPlatform::FileName& a, const UnixPlatform::FileName& b) { return a.Compare(b) != 0; }

bool operator==(const UnixPlatform::FileLocation& a, const UnixPlatform::FileLocation& b) { return a.Compare(b) == 0; }
bool operator!=(const UnixPlatform::FileLocation& a, const UnixPlatform::FileLocation& b) { return a.Compare(b) != 0; }
bool operator<(const UnixPlatform::FileLocation& a, const UnixPlatform::FileLocation& b) { return a.Compare(b) < 0; }

bool EqualOrDescendant(const FileLocation& ancestor, const FileLocation& location)
{
    ancestor.RequireNonEmpty();
    location.RequireNonEmpty();
    FileLocation current = location;
    for (;;) {
        if (ancestor.Compare(current) == 0) return true;
        if (current.IsRoot()) return false;
        current = current.Parent();
    }
}

bool IsDescendant(const FileLocation& ancestor, const FileLocation& location)
{
    return EqualOrDescendant(ancestor, location) && ancestor.Compare(location) != 0;
}

AutoUString<UTF8> MakeFileLocationWithWildcard(const UStringRef<UTF8>& text, FileLocation& directory)
{
    const unsigned n = text.SizeInUnits();
    if (n == 0) throw EmptyFileLocationError();
    const unsigned char* begin = text.begin();
    bool wildcard = false;
    const unsigned char* slash = nullptr;
    for (const unsigned char* p = begin + n; p > begin;) {
        --p;
        if (*p == '*' || *p == '?') wildcard = true;
        if (*p == '/') {
            slash = p;
            break;
        }
    }
    if (!wildcard) {
        directory = FileLocation(text);
        return AutoUString<UTF8>();
    }
    if (!slash) {
        directory = FileLocation();
        return OwnedUTF8(ConstData(begin, n));
    }
    directory = FileLocation(UStringRef<UTF8>(begin, slash + 1));
    return OwnedUTF8(ConstData(slash + 1, begin + n));
}
