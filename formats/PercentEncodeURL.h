#pragma once
// Re-encoding a URL's path: every path segment is decoded once and written again with only the unreserved
// bytes (letters, digits, "-", ".", "_", "~") left plain and lower-case hexadecimal escapes. Everything
// but the path stays as the URL had it; a URL without a path comes back unchanged.

#include "formats/URL.h"
#include "text/IANANamedTextEncoding.h"

URL PercentEncodeURL(const URL& url);
// The same with each decoded segment's characters written as the escapes of their bytes in the encoding.
// A segment the encoding cannot represent throws the conversion's CharacterSetResult. Segments are decoded
// once: an escaped "%" ("%2541") stays an escaped "%" ("%2541"), it is not taken for a second escape.
URL PercentEncodeURLWithEncoding(const URL& url, const IANANamedTextEncoding& encoding);
