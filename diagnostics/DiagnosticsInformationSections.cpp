#include "diagnostics/DiagnosticsInformationSections.h"

#include <sys/resource.h>

#include <string>
#include <vector>

#include "diagnostics/DiagnosticsPageFrame.h"
#include "diagnostics/DiagnosticsTemplate.h"
#include "gather/URLToGatherIDMap.h"
#include "http/client/RelayUpstreamHooks.h"
#include "http/server/HTTPText.h"
#include "plugins/FastQuestionCollection.h"
#include "plugins/RawFastQuestionResultCollection.h"
#include "results/BufferDirCounter.h"
#include "results/PostResultsConfiguration.h"
#include "settings/ConfigurationNumber.h"

using namespace diagnosticsform;

namespace {

uint32_t QuerySetting(const char* name, uint32_t defaultValue)
{
    return ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("Query"), HTTPText::Ref(name), defaultValue)
        .value;
}

const char cQueueTemplate[] =
    "<div class=\"formline\"><div class=\"formlabel\">Size of queries in queue:</div><div class=\"forminput\">"
    "{percentfullbytes}% ( {totalbytes} / {maxbytes} Bytes )</div></div>";

}  // namespace

uint32_t OpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    return static_cast<uint32_t>(limit.rlim_cur);
}

uint64_t QueueLimitBytes(uint32_t megabytes) { return uint64_t(megabytes) * 1048576u; }

AutoUString<UTF8> QuerySettingsSectionOut()
{
    const uint32_t minTime = QuerySetting("MinTime", 60);
    const uint32_t memoryLimit = QuerySetting("MemoryLimit", 100);
    const uint32_t resultsLimit = QuerySetting("ResultsMemoryLimit", 100);
    const uint32_t removalTask = QuerySetting("RemovalTask", 10);
    const std::string resultsLine =
        Std(FillTemplate("<li>{name}: {value}</li>", {"_KIVRelay_Query_ResultsMemoryLimit", Number(resultsLimit)}).Ref());
    return FillTemplate(
        "<div class=\"settingsection\" id=\"QuerySettingsSection\"><div class=\"settingsectioncontrol\">"
        "<div class=\"togglecontrol\" onclick=\"toggle_visibility('QuerySettingsSection')\">+ Query Settings</div>"
        "</div><div class=\"settingsectionbody\" style=\"display: none\"><ul><li>{name1}: {value1}</li>"
        "<li>{name2}: {value2}</li>{queryResultsMaxSizeSetting}<li>{name3}: {value3}</li></ul></div></div>",
        {"_KIVRelay_Query_MinTime", Number(minTime), "_KIVRelay_Query_MemoryLimit", Number(memoryLimit), resultsLine,
         "_KIVRelay_Query_RemovalTask", Number(removalTask)});
}

std::string ParentRoadsOut(Instant now)
{
    const std::vector<ParentRoad::Failing> failing = ParentRoad::FailingRoads();
    if (failing.empty()) return std::string();
    std::string out;
    for (const ParentRoad::Failing& road : failing) {
        const TimeInterval lasting = now < road.since ? TimeInterval::Zero() : now - road.since;
        out += "<div class=\"warning\">" + Html(road.road) + " wait: the parent has failed " +
               std::to_string(road.failures) + (road.failures == 1 ? " time" : " times") + " in " +
               WaitText(lasting) + ", last: " + Html(road.line) + "</div>";
    }
    return out;
}

AutoUString<UTF8> StatusInformationSectionOut(PostResultsConfiguration& configuration, BufferDirCounter& normalBuffer,
                                              BufferDirCounter&)
{
    const bool overloaded = normalBuffer.IsOverloaded(configuration.ForwardingDirectory(),
                                                      configuration.GetBufferDirectoryMaxCount(),
                                                      configuration.GetBufferDirectoryMaxSize());
    const uint64_t maxBytes = configuration.GetBufferDirectoryMaxSize();
    const uint64_t maxCount = configuration.GetBufferDirectoryMaxCount();
    const uint32_t openFiles = OpenFileLimit();
    const uint64_t totalBytes = normalBuffer.GetTotalBytes();
    const uint64_t totalCount = normalBuffer.GetTotalCount();

    const uint64_t queries = FastQuestionCollection::The().GetCollectionSize();
    const uint64_t queriesLimit = QueueLimitBytes(QuerySetting("MemoryLimit", 100));
    const uint32_t minTime = QuerySetting("MinTime", 60);
    const std::string queriesBlock = Std(
        FillTemplate(std::string("<div class=\"formline\"><div class=\"formlabel\">Timeout for queries in queue:</div>"
                                 "<div class=\"forminput\">{minimumTimeMinutes} minutes</div></div>") +
                         cQueueTemplate,
                     {Number(minTime), Percentage(queries, queriesLimit), Number(queries), Number(queriesLimit)})
            .Ref());

    const uint64_t results = RawFastQuestionResultCollection::The().GetResultCollectionSize();
    const uint64_t resultsLimit = QueueLimitBytes(QuerySetting("ResultsMemoryLimit", 100));
    const std::string resultsBlock = Std(
        FillTemplate("<div class=\"formline\"><div class=\"formlabel\">Size of results queue:</div>"
                     "<div class=\"forminput\">{percentfullbytes}% ( {totalbytes} / {maxbytes} Bytes )</div></div>",
                     {Percentage(results, resultsLimit), Number(results), Number(resultsLimit)})
            .Ref());

    const std::string warning =
        overloaded ? "<div class=\"warning\">Warning! The Ostrel buffer directory is overloaded and new posts will "
                     "not be accepted.</div>"
                   : "";
    return FillTemplate(
        "<div class=\"sectiontitle\">Relay Status Information</div><br><div class=\"formline\">"
        "<div class=\"formlabel\">Ostrel File Size Limit:</div><div class=\"forminput\">{percentfullbytes}% "
        "( {totalbytes} / {maxbytes} Bytes )</div></div><div class=\"formline\"><div class=\"formlabel\">Ostrel File "
        "Count Limit:</div><div class=\"forminput\">{percentfullfiles}% ( {totalcount} / {maxcount} Files )</div>"
        "</div><div class=\"formline\"><div class=\"formlabel\">Max Open File Limit:</div><div class=\"forminput\">"
        "{maxopenfile} Files </div></div>{ostrelFastQueueInformation}{ostrelQueueWarning}{ostrelFastQueueWarning}"
        "{querySharedInformation}{queryRelayInformation}{parentFailures}<br><BUTTON "
        "onClick=\"queryChannelEmptyQueues()\">Empty Query Queues</BUTTON><br><br><hr>",
        {Percentage(totalBytes, maxBytes), Number(totalBytes), Number(maxBytes), Percentage(totalCount, maxCount),
         Number(totalCount), Number(maxCount), Number(openFiles), "", warning, "", queriesBlock, resultsBlock,
         ParentRoadsOut(Instant::Now())});
}

AutoUString<UTF8> GatherSectionOut(URLToGatherIDMap& sites)
{
    std::string options;
    for (const auto& site : sites.GetMapCopy()) options += "<option>" + Html(site.first.Ref()) + "</option>";
    return FillTemplate(
        "<div class=\"sectiontitle\">Site Gathering Information</div><br><a href=\"../../rd-proxy?RequestUrl=cgi-bin/"
        "qvtrennavar/KIVGatherMirrorNew.exe\">Gather Status Page</a><br><br><FORM action=\"../../rd-proxy\" "
        "method=\"get\"><INPUT TYPE=\"HIDDEN\" NAME=\"RequestUrl\" VALUE=\"../../cgi-bin/qvtrennavar/"
        "KIVGatherMirrorNew.exe/-gatherall\"><INPUT TYPE=\"submit\" VALUE=\"Gather All Sites\"></FORM>"
        "<div class=\"formtitle\">Cadrel Site Requests<br></div><br><FORM action=\"../../rd-proxy\" method=\"get\">"
        "<INPUT TYPE=\"HIDDEN\" ID=\"RequestUrl\" NAME=\"RequestUrl\" VALUE=\"cgi-bin/qvtrennavar/"
        "KIVGatherMirrorNew.exe\"><div class=\"formline\"><div class=\"formlabel\">Request Type:</div>"
        "<div class=\"forminput\"><INPUT TYPE=\"RADIO\" NAME=\"Body\" VALUE=\"SiteContents\" "
        "onclick=\"disableCRCandRequest(form)\">Site Contents<br><INPUT TYPE=\"RADIO\" NAME=\"Body\" "
        "VALUE=\"GetCurrentVersion\" onclick=\"disableCRCandRequest(form)\">Get Current Version<br>"
        "<INPUT TYPE=\"RADIO\" NAME=\"Body\" VALUE=\"GetParentsVersion\" onclick=\"disableCRCandRequest(form)\">Get "
        "Parents Version<br><INPUT TYPE=\"RADIO\" NAME=\"Body\" VALUE=\"GatherLatestVersion\" "
        "onclick=\"disableCRCandRequest(form)\">Gather Latest Version<br><INPUT TYPE=\"RADIO\" NAME=\"Body\" "
        "VALUE=\"GatherSpecifiedVersion\" onclick=\"enableCRCandRequest(form)\">Gather Specified Version</div></div>"
        "<div class=\"formline\"><div class=\"formlabel\">Site URL:</div><div class=\"forminput\"><select "
        "NAME=\"url\">{urls}</select></div></div><div class=\"formline\"><div class=\"formlabel\">Version:</div>"
        "<div class=\"forminput\"><INPUT TYPE=\"TEXT\" SIZE=\"25\" NAME=\"version\" VALUE=\"\" DISABLED=\"true\">"
        "</div></div><div class=\"formline\"><div class=\"formlabel\">UseCRC:</div><div class=\"forminput\"><select "
        "NAME=\"useCRC\" DISABLED=\"true\"><option>0</option><option>1</option></select></div></div><br>"
        "<div class=\"formline\"><div class=\"formlabel\"></div><div class=\"formsubmit\"><INPUT TYPE=\"submit\" "
        "VALUE=\"Submit\" onClick=\"requestGatherSiteRequest(this.form)\"></div></div></FORM><hr>",
        {options});
}

AutoUString<UTF8> ClientRegisterSectionOut()
{
    static const char cHead[] =
        "<div class=\"sectiontitle\">Client Register</div><br><FORM action=\"rd-proxy\" method=\"get\"><INPUT "
        "TYPE=\"HIDDEN\" NAME=\"RequestUrl\" VALUE=\"../../cgi-bin/qvtrennavar/ClientRegister.exe?RequestType="
        "GetComputerID\"><INPUT TYPE=\"submit\" VALUE=\"Get Computer ID\"></FORM><div class=\"formtitle\">Single "
        "Computer Requests<br></div><br><FORM ID=\"SingleComputerRequestsForm\"><div class=\"formline\"><div "
        "class=\"formlabel\">Request Type:</div><div class=\"forminput\"><INPUT TYPE=\"RADIO\" NAME=\"Body\" "
        "VALUE=\"GatherAction\" onClick=\"disableSingleComputerFields(this.form)\">Gather Actionsite<br><INPUT "
        "TYPE=\"RADIO\" NAME=\"Body\" VALUE=\"ForceRefresh\" onClick=\"disableSingleComputerFields(this.form)\">Force "
        "Refresh<br><INPUT TYPE=\"RADIO\" NAME=\"Body\" VALUE=\"Register\" onClick=\"disableSingleComputerFields("
        "this.form)\">Force Registration<br><INPUT TYPE=\"RADIO\" NAME=\"Body\" VALUE=\"IsDescendant\" "
        "onClick=\"disableSingleComputerFields(this.form)\">IsDescendant?<br><INPUT TYPE=\"RADIO\" NAME=\"Body\" "
        "VALUE=\"FetchCommands\" onClick=\"disableSingleComputerFields(this.form)\">Fetch Client Commands<br><INPUT "
        "TYPE=\"RADIO\" NAME=\"Body\" VALUE=\"DownloadAvailable\" onClick=\"enableSingleComputerAcionIDField("
        "this.form)\">Downloads Available<br><INPUT TYPE=\"RADIO\" NAME=\"Body\" VALUE=\"ResendReport\" "
        "onClick=\"enableSingleComputerResendReportFields(this.form)\">Resend Report</div></div><div "
        "class=\"formline\"><div class=\"formlabel\">Computer ID: </div><div class=\"forminput\"><INPUT "
        "TYPE=\"TEXT\" NAME=\"ComputerID\" SIZE=\"25\" VALUE=\"\"></div></div><div class=\"formline\"><div "
        "class=\"formlabel\">Action ID: </div><div class=\"forminput\"><INPUT TYPE=\"TEXT\" NAME=\"ActionID\" "
        "SIZE=\"25\" VALUE=\"\" DISABLED=\"true\"></div></div><div class=\"formline\"><div class=\"formlabel\">First "
        "Report Number: </div><div class=\"forminput\"><INPUT TYPE=\"TEXT\" NAME=\"ReportNum1\" SIZE=\"25\" "
        "VALUE=\"\" DISABLED=\"true\"></div></div><div class=\"formline\"><div class=\"formlabel\">Last Report "
        "Number: </div><div class=\"forminput\"><INPUT TYPE=\"TEXT\" NAME=\"ReportNum2\" SIZE=\"25\" VALUE=\"\" "
        "DISABLED=\"true\"></div></div></FORM><FORM action=\"../../rd-proxy\" method=\"get\"><INPUT TYPE=\"HIDDEN\" "
        "NAME=\"RequestUrl\" VALUE=\"/cgi-bin/qvtrennavar/ClientRegister.exe\"><INPUT TYPE=\"HIDDEN\" "
        "NAME=\"RequestType\" VALUE=\"\"><INPUT TYPE=\"HIDDEN\" NAME=\"Body\" VALUE=\"\"><INPUT TYPE=\"HIDDEN\" "
        "NAME=\"ComputerID\" VALUE=\"\"><INPUT TYPE=\"HIDDEN\" NAME=\"Argument\" VALUE=\"\"><INPUT TYPE=\"HIDDEN\" "
        "NAME=\"Argument2\" VALUE=\"\"><div class=\"formline\"><div class=\"formlabel\"></div><div "
        "class=\"formsubmit\"><INPUT TYPE=\"submit\" VALUE=\"Submit\" onClick=\"singleComputerClientRegisterRequest("
        "this.form)\"></div></div></FORM><div class=\"formtitle\">All Computer Requests<br></div><br><FORM "
        "ID=\"AllComputerRequestsForm\"><div class=\"formline\"><div class=\"formlabel\">Request Type:</div><div "
        "class=\"forminput\"><INPUT TYPE=\"RADIO\" NAME=\"Body\" VALUE=\"GatherAction\" "
        "onClick=\"disableAllComputerFields(this.form)\">Gather Actionsite<br>";
    static const char cEnabled[] =
        "<INPUT TYPE=\"RADIO\" NAME=\"Body\" VALUE=\"ForceRefresh\" onClick=\"disableAllComputerFields(this.form)\">"
        "Force Refresh<br>";
    static const char cDisabled[] =
        "<INPUT TYPE=\"RADIO\" NAME=\"Body\" VALUE=\"ForceRefresh\" onClick=\"disableAllComputerFields(this.form)\" "
        "disabled>Force Refresh<br>";
    static const char cTail[] =
        "<INPUT TYPE=\"RADIO\" NAME=\"Body\" VALUE=\"Register\" onClick=\"disableAllComputerFields(this.form)\">Force "
        "Registration<br><INPUT TYPE=\"RADIO\" NAME=\"Body\" VALUE=\"DownloadAvailable\" "
        "onClick=\"enableAllComputerDownloadAvailableFields(this.form)\">Downloads Available</div></div><div "
        "class=\"formline\"><div class=\"formlabel\">Action ID: </div><div class=\"forminput\"><INPUT TYPE=\"TEXT\" "
        "NAME=\"ActionID\" SIZE=\"25\" VALUE=\"\" DISABLED=\"true\"></div></div></FORM><FORM "
        "action=\"../../rd-proxy\" method=\"get\"><INPUT TYPE=\"HIDDEN\" NAME=\"RequestUrl\" "
        "VALUE=\"/cgi-bin/qvtrennavar/ClientRegister.exe\"><INPUT TYPE=\"HIDDEN\" NAME=\"RequestType\" "
        "VALUE=\"NotifyAllClients\"><INPUT TYPE=\"HIDDEN\" NAME=\"Body\" VALUE=\"\"><INPUT TYPE=\"HIDDEN\" "
        "NAME=\"Argument\" VALUE=\"\"><INPUT TYPE=\"HIDDEN\" NAME=\"Argument2\" VALUE=\"\"><div class=\"formline\">"
        "<div class=\"formlabel\"></div><div class=\"formsubmit\"><INPUT TYPE=\"submit\" VALUE=\"Submit\" "
        "onClick=\"allComputerClientRegisterRequest(this.form)\"></div></div></FORM><hr>";
    AutoUString<UTF8> text = FillTemplate(cHead, {});
    const bool expensive =
        ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("Notify"), U8("AllowExpensiveBroadcast"), 0)
            .value == 1;
    text += FillTemplate(expensive ? cEnabled : cDisabled, {}).Ref();
    text += FillTemplate(cTail, {}).Ref();
    return text;
}

AutoUString<UTF8> DownloadSectionOut()
{
    return FillTemplate(
        "<div class=\"sectiontitle\">Download Information</div><br><a href=\"../../rd-proxy?RequestUrl=cgi-bin/"
        "qvtrennavar/KIVMirrorRequest.exe\">Download Status Page</a><br><br><a href=\"../../rd-proxy?RequestUrl="
        "cgi-bin/qvtrennavar/KIVMirrorRequest.exe/-textreport\">Download Status Text Page</a><br><br><div "
        "class=\"formtitle\">Download Requests<br></div><br><FORM action=\"../../\" method=\"get\"><div "
        "class=\"formline\"><div class=\"formlabel\">Action ID:</div><div class=\"forminput\"><INPUT TYPE=\"TEXT\" "
        "NAME=\"ActionID\" SIZE=\"25\" VALUE=\"\"></div></div><div class=\"formline\"><div class=\"formlabel\">Url "
        "ID:</div><div class=\"forminput\"><INPUT TYPE=\"TEXT\" NAME=\"UrlID\" SIZE=\"25\" VALUE=\"1\"></div></div>"
        "<br><div class=\"formline\"><div class=\"formlabel\"></div><div class=\"formsubmit\"><INPUT "
        "TYPE=\"BUTTON\" VALUE=\"Gather Download Request\" onClick=\"addRequestDownloadID(this.form)\"></div></div>"
        "</FORM><hr>",
        {});
}
