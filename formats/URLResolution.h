#pragma once
// Reference resolution (RFC 3986 section 5.2.2) and the URLs and paths derived from an existing one. Every
// result is assembled by a URLBuilder, so its rules apply: an absolute path after an authority, dot
// segments removed, parts percent-encoded.
//
// The reference is the left operand: MakeRelativeURLFromFileName(name) + siteURL.

#include "formats/URL.h"
#include "formats/URLBuilder.h"
#include "formats/URLInfo.h"
#include "formats/URLPath.h"
#include "text/UStringRef.h"

URL operator+(const URL& reference, const URL& base);
URL operator+(const URLInfo& reference, const URLInfo& base);
// Replaces url by url resolved against base.
URL& operator+=(URL& url, const URL& base);

CopiedURLPath MergePaths(const URLInfo& base, const URLInfo& reference);

// One path component, the name encoded with PChar; the directory form ends with "/".
URL MakeRelativeURLFromFileName(const UStringRef<UTF8>& name);
URL MakeRelativeURLFromDirectoryName(const UStringRef<UTF8>& name);
URL AddFileName(const URL& base, const UStringRef<UTF8>& name);
URL AddFileName(const URLInfo& base, const UStringRef<UTF8>& name);
URL AddDirectoryName(const URL& base, const UStringRef<UTF8>& name);
URL AddDirectoryName(const URLInfo& base, const UStringRef<UTF8>& name);

URL MakeURLHttpsIfRequested(const URL& url, bool https);
URL MakeURLHttp(const URL& url);

// The path without its last component (a path of one component comes back unchanged, without a
// leading "/"); the result is relative.
CopiedURLPath PopLastComponent(const URLPath& path);
URL PopLastPathComponent(const URL& url);
// Every component of the builder's path equal to from becomes to.
void ReplacePathComonents(URLBuilder& builder, const URLPathComponent& from, const URLPathComponent& to);
CopiedURLPath ReplacePathComponent(const URLPath& path, const URLPathComponent& from, const URLPathComponent& to);
URL ReplacePathComponent(const URL& url, const URLPathComponent& from, const URLPathComponent& to);
