#include "formats/PercentEncodeURL.h"

#include "formats/URLBuilder.h"
#include "formats/URLEncodedData.h"
#include "formats/URLEncoder.h"
#include "formats/URLInfo.h"
#include "formats/URLPath.h"
#include "formats/URLPathBuilder.h"
#include "text/PercentCoding.h"

namespace {

template <class Encode>
URL ReencodePath(const URL& url, Encode encode)
{
    const URLInfo info(url);
    if (!info.HasPath()) return url;
    URLBuilder builder(url);
    builder.RemovePath();
    URLPathBuilder path = builder.Path();
    if (!info.Path().UText().IsEmpty() && *info.Path().UText().begin() == '/') path.Absolute();
    for (URLPathLoop loop(info.Path(), URLPathLoop::AtStart); !loop.finished; ++loop) {
        const AutoUString<UTF8> decoded = URLEncodedData(loop.current.UText()).DecodedUText();
        path.Add(encode(decoded.Ref()).Ref());
    }
    path.End();
    return builder.Finish();
}

}  // namespace

URL PercentEncodeURL(const URL& url)
{
    return ReencodePath(url, [](const UStringRef<UTF8>& segment) {
        return PercentEncodeUTF8(segment, URLEncoder::Unreserved());
    });
}

URL PercentEncodeURLWithEncoding(const URL& url, const IANANamedTextEncoding& encoding)
{
    return ReencodePath(url, [&encoding](const UStringRef<UTF8>& segment) {
        return PercentEncodeToUTF8WithEncoding(segment, encoding, URLEncoder::Unreserved(),
                                               CharacterSet::StopOnInvalidCharacter);
    });
}
