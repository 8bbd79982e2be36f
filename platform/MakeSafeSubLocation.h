#pragma once

// MakeSafeSubLocation: the one way a name from outside (a site name, a version text, a path inside a site)
// becomes a location. Whatever the name holds, the result lies inside the directory: ".." never climbs
// above it, absolute names are taken as relative, "/" and "\" both separate components, and the name ends
// at its first NUL byte. Every peer-supplied name must pass through it before it touches the file system.
//
// It belongs to the core types but is written on FileLocation, so it sits beside it.

#include "platform/FileLocation.h"
#include "text/UStringRef.h"

// The directory itself for an empty or fully cancelled name.
FileLocation MakeSafeSubLocation(const FileLocation& directory, const UStringRef<UTF8>& name);
