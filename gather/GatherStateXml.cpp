/*
 * Parses the stored file into an element tree and turns each child of the root into one map entry.
 * Entries are collected in a local map and the caller's map and epoch are assigned last, so an
 * exception on the way leaves both as they were.
 */
#include "gather/GatherStateXml.h"

#include "formats/CheckingTreeParser.h"
#include "formats/XMLTreeParserPL.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "platform/FileItem.h"
#include "platform/TextFiles.h"
#include "text/IANANamedTextEncoding.h"
#include "text/UStringRefIgnoringCase.h"
#include "text/time/TextToTime.h"

void LoadGatherStateXmlFromDisk(const FileLocation& file, std::map<uint32_t, SiteGatherStatus>& sites,
                                TimeObject& actionSiteEpoch)
{
    UnixPlatform::UnixFileInfo info;
    if (info.Set(file) != 0) {
        if (IsLogging(U8("debug")))
            LogStreamHandler(U8("debug"), U8("")) << U8("No GatherState XML file found.  Starting with no state.");
        sites.clear();
        return;
    }
    const AutoUString<UTF8> text = ReadFileIntoUString(file, IANANamedTextEncoding(ConstData("UTF-8")));
    CheckingTreeParser parser;
    parser.Parse(text.Ref());
    const XMLElementPL* root = parser.Root();
    // Root is tested for null before its name is read, so the order of these tests matters.
    if (parser.Open() != 0 || root == nullptr || !EqualIgnoringCase(root->Name(), U8("GatherStatus")))
        throw MalformedFile();

    const UStringRef<UTF8> epoch = root->GetAttribute(U8("ActionSiteEpoch"));
    std::map<uint32_t, SiteGatherStatus> loaded;
    // HasAttribute separates a missing epoch from an empty one: the empty text still goes to
    // TextToTime.
    const TimeObject readEpoch = root->HasAttribute(U8("ActionSiteEpoch")) ? TextToTime(epoch) : TimeObject();
    for (const XMLElementPL& child : root->GetElementList()) {
        auto entry = SiteGatherStatus::LoadFromXML(child);
        // emplace refuses a key already present, so a second element for site 7 rejects the whole
        // file.
        if (!loaded.emplace(entry.first, entry.second).second) throw MalformedFile();
    }
    sites = std::move(loaded);
    actionSiteEpoch = readEpoch;
}
