// URLs from outside: the payload's first line is a reference, the rest a base. Every part of each is asked
// for (absent parts throw their errors), the path is walked both ways, the reference is resolved against
// the base, and equality and order must agree with each other.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/DebuggableException.h"
#include "formats/PercentEncodeURL.h"
#include "formats/URL.h"
#include "formats/URLInfo.h"
#include "formats/URLPath.h"
#include "formats/URLResolution.h"

namespace {

template <class F>
void Try(F f)
{
    try {
        f();
    } catch (const DebuggableException&) {
    }
}

void Inspect(const URL& url)
{
    const URLInfo info(url);
    Try([&] { info.Scheme(); });
    Try([&] { info.SchemeSpecificPart().DecodedUText(); });
    Try([&] { info.Authority(); });
    Try([&] { info.UserInfo().DecodedUText(); });
    Try([&] { info.UHost(); });
    Try([&] { info.UnbracketedHost(); });
    Try([&] { info.Port(); });
    Try([&] { info.Query().DecodedUText(); });
    Try([&] { info.Fragment(); });
    Try([&] { info.UTextWithoutFragment(); });
    Try([&] { info.EndOfAuthority(); });
    info.IsOpaque();
    info.HasPort();
    info.HasBracketedHost();
    Try([&] {
        const URLPath path = info.Path();
        path.RelativePart();
        unsigned forward = 0;
        for (URLPathLoop loop(path, URLPathLoop::AtStart); !loop.finished && forward < 10000; ++loop)
            ++forward;
        unsigned backward = 0;
        for (URLPathLoop loop(path, URLPathLoop::AtEnd); !loop.finished && backward < 10000; --loop)
            ++backward;
        if (forward != backward)
            std::abort();
        Try([&] { LastComponent(path).Name().DecodedUText(); });
        Try([&] { PopLastPathComponent(url); });
    });
    Try([&] { PercentEncodeURL(url); });
    Try([&] { MakeURLHttpsIfRequested(url, true); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* newline = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
    const uint8_t* split = newline != nullptr ? newline : data + size;
    const URL reference(UStringRef<UTF8>(data, split));
    const URL base(UStringRef<UTF8>(newline != nullptr ? newline + 1 : split, data + size));
    Try([&] { Inspect(reference); });
    Try([&] { Inspect(base); });
    Try([&] { Inspect(reference + base); });

    const bool equal = reference == base;
    if (equal != (base == reference) || (equal && (reference < base || base < reference)) ||
        (!equal && reference < base && base < reference))
        std::abort();
    return 0;
}
