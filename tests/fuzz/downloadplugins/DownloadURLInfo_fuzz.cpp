// A child's request path below the mirror's base: any bytes parse, and a component the parse reports is there.

#include <cstdint>
#include <cstdlib>

#include "downloadplugins/DownloadURLInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const URLPath base(U8("/qvmirror/downloads"));
    const DownloadURLInfo info(URLPath(data, data + size), base);
    switch (info.GetKind()) {
    case DownloadURLInfo::Indexed:
        info.Index();
        if (info.Action() == 0) std::abort();
        break;
    case DownloadURLInfo::URLRequest:
        if (info.Action() == 0) std::abort();
        break;
    case DownloadURLInfo::Dynamic:
        info.Hash();
        break;
    case DownloadURLInfo::Invalid:
        break;
    }
    return 0;
}
