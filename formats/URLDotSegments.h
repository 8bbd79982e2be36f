#pragma once
// Removing the "." and ".." segments of a path (RFC 3986 section 5.2.4). Where the output so far ends with
// an empty segment, a ".." removes that empty segment and the one before it.

#include "formats/URLPath.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

CopiedURLPath RemoveDotSegments(URLPath path);
// Removes one trailing "/", then everything from the last "/" on (all of it when there is none).
void RemoveLastURLPathSegment(CopiedUString<UTF8>& output);
// One leading "/" when there is one, and the bytes up to the next "/" or the end.
AutoUString<UTF8> FirstURLPathComponent(const UStringRef<UTF8>& text);
