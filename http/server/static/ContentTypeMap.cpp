/*
 * Builds content-type maps through one process-wide maker that can be swapped at run time, and
 * falls back to a map without types while none is installed.
 */
#include "http/server/static/ContentTypeMap.h"

#include <atomic>

namespace {

std::atomic<ContentTypeMapMaker> g_maker{nullptr};

class NoContentTypes : public ContentTypeMap {
public:
    UStringRef<UTF8> GetContentType(const FileLocation&) const override { return U8(""); }
};

}  // namespace

ContentTypeMapMaker SetContentTypeMapMaker(ContentTypeMapMaker maker) { return g_maker.exchange(maker); }

std::unique_ptr<ContentTypeMap> MakeContentTypeMap(const FileLocation& contentTypeFile)
{
    // Loaded once: a second load after the test could return null if another thread swaps the
    // maker.
    const ContentTypeMapMaker maker = g_maker.load();
    if (maker) return maker(contentTypeFile);
    return std::make_unique<NoContentTypes>();
}

UStringRef<UTF8> StaticFileContentType(const ContentTypeMap& map, const FileLocation& file)
{
    const UStringRef<UTF8> type = map.GetContentType(file);
    return type.SizeInUnits() != 0 ? type : U8("application/octet-stream");
}
