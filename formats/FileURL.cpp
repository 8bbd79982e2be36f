#include "formats/FileURL.h"

#include "formats/URLBuilder.h"
#include "formats/URLPath.h"
#include "formats/URLPathBuilder.h"
#include "text/CopiedUString.h"
#include "text/PercentCoding.h"

namespace UnixPlatform {

namespace {

// A file name is plain text, never already encoded: its "%" is escaped here, since the path builder's set
// keeps "%" to let existing escapes through, and a name such as "a%41" would otherwise come back as "aA".
CopiedUString<UTF8> EscapePercent(const unsigned char* begin, const unsigned char* end)
{
    CopiedUString<UTF8> text;
    const unsigned char* run = begin;
    for (const unsigned char* p = begin; p != end; ++p) {
        if (*p != '%')
            continue;
        text += UStringRef<UTF8>(run, p);
        text += U8("%25");
        run = p + 1;
    }
    text += UStringRef<UTF8>(run, end);
    return text;
}

}  // namespace

::URL MakeFileURL(const ::FileLocation& location)
{
    URLBuilder builder;
    builder.Scheme("file").Authority(URLEncodedData());

    URLPathBuilder path;
    path.Absolute();
    const UStringRef<UTF8> text = location.PathRef();
    const unsigned char* piece = text.begin();
    const unsigned char* const end = text.begin() + text.SizeInUnits();
    for (const unsigned char* p = piece; p != end; ++p) {
        if (*p != '/')
            continue;
        path.Add(EscapePercent(piece, p).Ref());
        piece = p + 1;
    }
    if (piece != end)
        path.Add(EscapePercent(piece, end).Ref());

    builder.Path(path.Result().UText());
    return builder.Finish();
}

::URL MakeDirectoryURL(const ::FileLocation& location) { return MakeFileURL(location); }

::FileLocation ResolveFileURL(const URLInfo& info)
{
    CopiedUString<UTF8> text(U8("/"));
    if (info.HasPath()) {
        bool first = true;
        for (URLPathLoop loop(info.Path(), URLPathLoop::AtStart); !loop.finished; ++loop) {
            if (!first)
                text += U8("/");
            first = false;
            text += PercentDecodeUTF8(loop.current.UText()).Ref();
        }
    }
    return ::FileLocation(text.Ref());
}

}  // namespace UnixPlatform
