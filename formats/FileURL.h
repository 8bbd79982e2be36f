#pragma once
// Conversions between file locations and "file" URLs (file:///var/tmp/a%20b). They belong with the
// platform's file services but need the URL layer, so they live here, above platform/.

#include "formats/URL.h"
#include "formats/URLInfo.h"
#include "platform/FileLocation.h"

namespace UnixPlatform {

// "file", an empty host and the location's path, each component percent-encoded with the PChar set and its
// "%" escaped too (a file name is never already encoded, so it comes back unchanged from ResolveFileURL). Empty
// components vanish (so "//" becomes "/" and a trailing "/" is dropped), and "." and ".." segments are
// removed as for any URL with a host.
::URL MakeFileURL(const ::FileLocation& location);
// Exactly MakeFileURL: no "/" is appended.
::URL MakeDirectoryURL(const ::FileLocation& location);
// The URL's path components, each percent-decoded, joined by "/" below the root; the scheme, host, query
// and fragment are not looked at. A URL without a path gives the root.
::FileLocation ResolveFileURL(const URLInfo& info);

}  // namespace UnixPlatform

using UnixPlatform::MakeDirectoryURL;
using UnixPlatform::MakeFileURL;
using UnixPlatform::ResolveFileURL;
