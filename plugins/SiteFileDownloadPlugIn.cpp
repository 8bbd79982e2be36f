#include "plugins/SiteFileDownloadPlugIn.h"

#include "formats/URLInfo.h"
#include "http/server/HTTPHeaders.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/plugin/PlugInAnswers.h"
#include "logging/RequirementFailure.h"
#include "text/ProcessEncodings.h"

SiteFileDownloadPlugIn::SiteFileDownloadPlugIn() : HTTPPlugIn(U8("qvsites"), ThreadPerRequest) {}

SiteFileDownloadPlugIn::~SiteFileDownloadPlugIn() = default;

void SiteFileDownloadPlugIn::Run(std::unique_ptr<HTTPPlugInInterface>)
{
    ShowRequirementFailure(__FILE__, __LINE__, "false");
}

void SiteFileDownloadPlugIn::ProcessRequest(const HTTPRequestPtr& request, PlugInAnswers& answers,
                                            const std::atomic<bool>&, const HTTPServerConfiguration&,
                                            ThreadGroup&)
{
    answers.ServeFile(request, URLInfo(request->url).Path(), GetYWFNamedTextEncoding());
}
