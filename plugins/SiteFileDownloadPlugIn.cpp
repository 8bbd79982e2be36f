#include "plugins/SiteFileDownloadPlugIn.h"

#include "formats/URLInfo.h"
#include "http/server/HTTPHeaders.h"
#include "http/server/HTTPPlugInInterface.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/WritingHTTPConnectionPool.h"
#include "logging/RequirementFailure.h"
#include "text/ProcessEncodings.h"

SiteFileDownloadPlugIn::SiteFileDownloadPlugIn() : HTTPPlugIn(U8("qvsites"), ThreadPerRequest) {}

SiteFileDownloadPlugIn::~SiteFileDownloadPlugIn() = default;

void SiteFileDownloadPlugIn::Run(std::unique_ptr<HTTPPlugInInterface>)
{
    ShowRequirementFailure(__FILE__, __LINE__, "false");
}

void SiteFileDownloadPlugIn::ProcessRequest(const HTTPRequestPtr& request, WritingHTTPConnectionPool& pool,
                                            const std::atomic<bool>&, const HTTPServerConfiguration& configuration,
                                            ThreadGroup&)
{
    const URLInfo info(request->url);
    if (!configuration.ServeStaticFiles) {
        pool.SendResponse(request, ErrorHTTPResponse(501));
        return;
    }
    if (request->method != HTTPMethod::GET) {
        pool.SendResponse(request, ErrorHTTPResponse(405));
        return;
    }
    // The body is not read: its bytes must not be taken for the next request.
    if (ContentLength(request->headers) > 0) request->closeAfterResponse = true;
    pool.SendFile(request, info.Path(), GetYWFNamedTextEncoding(), false);
}
