#pragma once
// The one place where the program's built-in absolute locations (its default data, settings, log, library and
// temporary directories) meet the machine. When the environment variable KIV_ROOT is set and not empty, every
// such location is moved below it, so that tests and local runs never touch the real system directories; unset,
// the location is returned unchanged. Only built-in defaults pass through here: paths read from settings are the
// operator's and are never rewritten.

#include <string>

#include "platform/FileLocation.h"
#include "text/UStringRef.h"

// The built-in path as the machine sees it: KIV_ROOT in front of an absolute path (one "/" between the two),
// or the path unchanged when KIV_ROOT is unset or empty, or when the path is not absolute. The environment is
// read on every call.
std::string BuiltInPath(const std::string& absolutePath);

// The value of KIV_ROOT, or the empty string when it is unset.
std::string BuiltInRoot();

// The location of a built-in absolute path, KIV_ROOT in front as above.
FileLocation BuiltInLocation(const UStringRef<UTF8>& absolutePath);
