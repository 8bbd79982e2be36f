#pragma once

// The static file a URL path names: its path below the web root and its location under ServerRootPath.
// Each segment is percent-decoded as UTF-8; one whose bytes are not UTF-8 is read in the given encoding when
// that is not UTF-8. A segment that is "..", holds a separator or a NUL, or is not UTF-8 after that is
// refused 400; a path StaticPathRefusal refuses, or a name no file may have, 404.

#include <string>

#include "formats/URLPath.h"
#include "platform/FileLocation.h"
#include "text/IANANamedTextEncoding.h"

struct StaticURLPath {
    // 0, or the status the request is answered with.
    int refusal = 0;
    // "/"-separated, without "." segments; empty for the root itself.
    std::string relative;
    FileLocation location;
};

StaticURLPath MapStaticURLPath(const URLPath& path, const IANANamedTextEncoding& encoding, const FileLocation& root);
