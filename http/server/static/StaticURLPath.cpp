/*
 * Turns a URL path into a checked relative path and a location below the root. Segments are
 * decoded one at a time, tested after decoding, and joined into one string; that string then
 * passes the refusal hook before the location is built from it. A result with a non-zero refusal
 * may hold the segments gathered so far, and its location is not set, so callers must look at
 * refusal first.
 */
#include "http/server/static/StaticURLPath.h"

#include <algorithm>
#include <cstring>

#include "formats/URLEncodedData.h"
#include "http/server/HTTPText.h"
#include "http/server/static/StaticPathRefusal.h"
#include "platform/FileErrors.h"
#include "platform/MakeSafeSubLocation.h"

namespace {

// Decodes strictly: the lead byte gives the number of continuation bytes, and the code point is
// then checked against its range. An empty string is valid.
bool ValidUTF8(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        unsigned extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, so a sequence cut off by the end of the
        // string fails here before it is read.
        if (i + extra >= s.size()) return false;
        for (unsigned k = 1; k <= extra; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Each length has a smallest code point. The bytes C0 AF would decode to 0x2F, a slash, in
        // two bytes; as 0x2F is below 0x80 they are rejected. Surrogates and values above 0x10FFFF
        // fail too.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

StaticURLPath MapStaticURLPath(const URLPath& urlPath, const IANANamedTextEncoding& encoding, const FileLocation& root)
{
    const bool secondReading = encoding != IANANamedTextEncoding(ConstData("utf-8"));
    StaticURLPath mapped;
    std::string& relative = mapped.relative;
    try {
        std::string text;
        for (URLPathLoop loop(urlPath, URLPathLoop::AtStart); !loop.finished; ++loop) {
            const URLEncodedData segment(loop.current.UText());
            // A segment without an escape is its own decoding.
            if (segment.Length() != 0 && std::memchr(segment.begin, '%', segment.Length()))
                text = HTTPText::Std(segment.DecodedUText().Ref());
            else
                text.assign(reinterpret_cast<const char*>(segment.begin), segment.Length());
            // Names on disk are UTF-8; a segment that is not was percent-encoded in the caller's encoding.
            if (secondReading && !ValidUTF8(text)) text = HTTPText::Std(segment.DecodedUTextWithEncoding(encoding).Ref());
            const bool dot = text.size() == 1 && text[0] == '.';
            const bool dots = text.size() == 2 && text[0] == '.' && text[1] == '.';
            const auto separator = [](char c) { return c == '\\' || c == '/' || c == '\0'; };
            // Tested on the decoded text, since "%2e%2e" and "%2F" show their meaning only there.
            // The UTF-8 test comes again because the second reading may have replaced the text.
            if (dots || std::any_of(text.begin(), text.end(), separator) || !ValidUTF8(text)) {
                mapped.refusal = 400;
                return mapped;
            }
            // Empty and "." segments vanish, so segments "a", "", ".", "b" give "a/b" and the
            // refusal hook sees one spelling per path.
            if (!text.empty() && !dot) {
                if (!relative.empty()) relative += '/';
                relative += text;
            }
        }
        if (IsRefusedStaticPath(relative)) {
            mapped.refusal = 404;
            return mapped;
        }
        // Built once from the checked segments: a location grown segment by segment costs the square of the
        // path's length.
        mapped.location = MakeSafeSubLocation(root, HTTPText::Ref(relative));
    } catch (const IllegalFileName&) {
        mapped.refusal = 404;
    } catch (...) {
        mapped.refusal = 400;
    }
    return mapped;
}
