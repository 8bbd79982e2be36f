#include "formats/LastComponentName.h"

#include "formats/URLEncodedData.h"
#include "formats/URLPath.h"

AutoUString<UTF8> LastComponentName(const URL& url) { return LastComponentName(URLInfo(url)); }

AutoUString<UTF8> LastComponentName(const URLInfo& info)
{
    if (!info.HasPath()) throw URLHasNoLastComponent();
    const URLPathLoop last(info.Path(), URLPathLoop::AtEnd);
    if (last.finished) throw URLHasNoLastComponent();
    // The whole segment: a name cut at a fixed length would name another file.
    return URLEncodedData(last.current.UText()).DecodedUText();
}
