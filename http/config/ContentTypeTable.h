#pragma once

// The built-in extension-to-content-type table, in byte order of extension, generated into
// ContentTypeTable.cpp by tools/generate/content-types.py.

struct ContentTypeEntry {
    const char* extension;
    const char* type;
};

extern const ContentTypeEntry cBuiltInContentTypes[];
extern const unsigned cBuiltInContentTypeCount;
