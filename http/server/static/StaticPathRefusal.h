#pragma once
// Files of the web root that are never served as static files, though they lie there (a higher layer's
// private data). The hook is installed once at start-up, before the server runs; none refuses nothing.
#include <string>

// The path relative to the web root, its segments decoded, joined by "/", without "." or empty segments.
using StaticPathRefusal = bool (*)(const std::string& relative);

// Returns the hook it replaces.
StaticPathRefusal SetStaticPathRefusalHook(StaticPathRefusal hook);
bool IsRefusedStaticPath(const std::string& relative);
