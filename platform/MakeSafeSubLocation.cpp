#include "platform/MakeSafeSubLocation.h"

#include <string>
#include <vector>

namespace {

bool IsSeparator(uint8_t c) { return c == '/' || c == '\\'; }

bool Is(const UStringRef<UTF8>& component, const char* text, unsigned length) {
    if (component.SizeInUnits() != length) return false;
    for (unsigned i = 0; i < length; ++i)
        if (component.begin()[i] != static_cast<uint8_t>(text[i])) return false;
    return true;
}

// Whether the name is already what the cleaning below would make of it: components joined by single "/",
// none empty, "." or "..", no "\\" and no NUL.
bool IsClean(const UStringRef<UTF8>& name) {
    const uint8_t* p = name.begin();
    const uint8_t* const end = p + name.SizeInUnits();
    if (p == end) return false;
    const uint8_t* componentStart = p;
    for (;; ++p) {
        if (p == end || *p == '/') {
            const std::size_t n = static_cast<std::size_t>(p - componentStart);
            if (n == 0 || (componentStart[0] == '.' && (n == 1 || (n == 2 && componentStart[1] == '.'))))
                return false;
            if (p == end) return true;
            componentStart = p + 1;
        } else if (*p == 0 || *p == '\\') {
            return false;
        }
    }
}

}  // namespace

FileLocation MakeSafeSubLocation(const FileLocation& directory, const UStringRef<UTF8>& name) {
    // The common case, a name already clean, without taking it apart and joining it again.
    if (IsClean(name)) return FileLocation(directory, name);
    const uint8_t* begin = name.begin();
    const uint8_t* end = begin + name.SizeInUnits();
    for (const uint8_t* p = begin; p < end; ++p) {
        if (*p == 0) {
            end = p;
            break;
        }
    }

    std::vector<UStringRef<UTF8>> kept;
    const uint8_t* componentStart = begin;
    for (const uint8_t* p = begin;; ++p) {
        if (p == end || IsSeparator(*p)) {
            const UStringRef<UTF8> component(componentStart, p);
            if (component.IsEmpty() || Is(component, ".", 1)) {
                // dropped
            } else if (Is(component, "..", 2)) {
                if (!kept.empty()) kept.pop_back();
            } else {
                kept.push_back(component);
            }
            if (p == end) break;
            componentStart = p + 1;
        }
    }

    if (kept.empty()) return directory;
    // Joined first: a location grown component by component costs the square of the name's length.
    std::string joined;
    for (const UStringRef<UTF8>& component : kept) {
        if (!joined.empty()) joined += '/';
        joined.append(reinterpret_cast<const char*>(component.begin()), component.SizeInUnits());
    }
    const uint8_t* start = reinterpret_cast<const uint8_t*>(joined.data());
    return FileLocation(directory, UStringRef<UTF8>(start, start + joined.size()));
}
