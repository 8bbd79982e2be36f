#include "trust/IVHistory.h"

#include <algorithm>
#include <string>

#include "formats/FormatError.h"
#include "formats/SimpleXMLSAXParser.h"
#include "formats/XMLWriter.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "platform/DirectoryLocks.h"
#include "platform/FileItem.h"
#include "platform/FileOperations.h"
#include "platform/TextFiles.h"
#include "text/AutoUString.h"
#include "text/MakeUString.h"
#include "text/UStringReceiver.h"
#include "trust/SystemDerivedKey.h"
#include "trust/SystemDerivedSources.h"

namespace {

class MalformedIVHistory : public FormatError {};

const TimeInterval kLockWait = TimeInterval(10LL * 1000000);

bool CanStat(const FileLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    return info.Set(location) == 0;
}

LockingDataLocation HistoryLock()
{
    return LockingDataLocation(UnixPlatform::SaltDirectory().Child(U8(".HostIDAccess")));
}

// Loads the history for a change or a look-up; a damaged file is moved aside so that the machine keeps working.
void LoadOrSetAside(const FileLocation& file, std::vector<IVHistory>& list)
{
    try {
        IVHistory::LoadIVs(file, list);
    } catch (const FormatError&) {
        list.clear();
        AutoUString<UTF8> asidePath = MakeUString(file.PathRef());
        asidePath += U8(".bad");
        const FileLocation aside(std::move(asidePath));
        ForceMoveFile(file, aside);
        if (IsLogging(U8("critical"))) {
            LogStreamHandler(U8("critical"), U8("")) << "IV history " << file.GetDisplayPath()
                                                     << " is damaged; set aside as " << aside.GetDisplayPath();
        }
    }
}

// A failed write leaves the old history whole and is not the caller's failure: the record is made again next time.
void Save(const FileLocation& file, const std::vector<IVHistory>& list)
{
    try {
        IVHistory::SaveIVs(file, list);
    } catch (const std::exception& error) {
        if (IsLogging(U8("critical"))) {
            LogStreamHandler(U8("critical"), U8("")) << "IV history " << file.GetDisplayPath()
                                                     << " could not be written: " << error.what();
        }
        return;
    }
    UnixPlatform::Chmod(file, 0600);
}

}  // namespace

IVHistory::IVHistory(const UStringRef<UTF8>& ivBase, const UStringRef<UTF8>& component) : ivBase(ivBase)
{
    components.emplace_back(component);
}

bool operator==(const IVHistory& a, const IVHistory& b)
{
    return a.ivBase == b.ivBase && a.components == b.components;
}

bool IVHistory::AddIVToList(const UStringRef<UTF8>& ivBase, const UStringRef<UTF8>& component,
                            std::vector<IVHistory>& list)
{
    for (IVHistory& record : list) {
        if (record.ivBase.Ref() != ivBase) continue;
        for (const CopiedUString<UTF8>& known : record.components) {
            if (known.Ref() == component) return false;
        }
        record.components.emplace_back(component);
        return true;
    }
    list.emplace_back(ivBase, component);
    return true;
}

bool IVHistory::RemoveNonMatchingFromList(const UStringRef<UTF8>& ivBase, const UStringRef<UTF8>& component,
                                          std::vector<IVHistory>& list)
{
    bool changed = false;
    for (auto record = list.begin(); record != list.end();) {
        if (record->ivBase.Ref() == ivBase) {
            ++record;
            continue;
        }
        auto& names = record->components;
        const auto kept = std::remove_if(names.begin(), names.end(),
                                         [&](const CopiedUString<UTF8>& name) { return name.Ref() == component; });
        if (kept != names.end()) changed = true;
        names.erase(kept, names.end());
        record = names.empty() ? list.erase(record) : record + 1;
    }
    return changed;
}

void IVHistory::LoadIVs(const FileLocation& file, std::vector<IVHistory>& list)
{
    list.clear();
    if (!CanStat(file)) return;
    std::string bytes = ReadFileIntoRawString(file);
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    // The declaration is that of XMLWriter::BeginDocument with the encoding.
    static const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    if (bytes.compare(0, declaration.size(), declaration) != 0) throw MalformedIVHistory();
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    const AutoPtr<XMLElement> root = SimpleXML::ParseXMLToTree(UStringRef<UTF8>(begin, begin + bytes.size()));
    if (root.IsNull() || root->Name() != U8("Hostnames")) return;
    for (const XMLElement& host : root->Children()) {
        if (host.Name() != U8("Host")) continue;
        CopiedUString<UTF8> ivBase;
        for (const XMLElement& child : host.Children()) {
            if (child.Name() == U8("Name")) {
                ivBase = child.GetValue();
            } else if (child.Name() == U8("Component")) {
                AddIVToList(ivBase.Ref(), child.GetValue(), list);
            }
        }
    }
}

void IVHistory::SaveIVs(const FileLocation& file, const std::vector<IVHistory>& list)
{
    AutoUString<UTF8> text;
    UStringReceiver<AutoUString<UTF8>> receiver(text);
    XMLWriter writer(receiver, XMLWriter::Indented);
    writer.BeginDocument(XMLWriter::DeclareEncoding).BeginElement("Hostnames");
    for (const IVHistory& record : list) {
        writer.BeginElement("Host").BeginElement("Name").WriteString(record.ivBase.Ref()).EndElement();
        for (const CopiedUString<UTF8>& component : record.components) {
            writer.BeginElement("Component").WriteString(component.Ref()).EndElement();
        }
        writer.EndElement();
    }
    writer.EndElement().EndDocument(XMLWriter::NoFinalLineFeed);
    WriteConstDataToFileReplacing(ConstData(text.begin(), text.SizeInUnits()), file);
}

FileLocation IVHistoryLocation() { return UnixPlatform::SaltDirectory().Child(U8("KIVHostname.id")); }

void AddIVToFile(const UStringRef<UTF8>& ivBase, const UStringRef<UTF8>& component)
{
    ForceDirectoryExistenceWithRetry(UnixPlatform::SaltDirectory(), FileRetryLog::Default());
    FileWriteLock lock(HistoryLock(), kLockWait);
    const FileLocation file = IVHistoryLocation();
    std::vector<IVHistory> list;
    LoadOrSetAside(file, list);
    if (IVHistory::AddIVToList(ivBase, component, list)) Save(file, list);
}

std::vector<IVHistory> GetIVHistory()
{
    std::vector<IVHistory> list;
    if (!CanStat(UnixPlatform::SaltDirectory())) return list;
    FileWriteLock lock(HistoryLock(), kLockWait);
    LoadOrSetAside(IVHistoryLocation(), list);
    return list;
}

void PurgeIVHistory()
{
    if (!CanStat(UnixPlatform::SaltDirectory())) return;
    FileWriteLock lock(HistoryLock(), kLockWait);
    const FileLocation file = IVHistoryLocation();
    std::vector<IVHistory> list;
    LoadOrSetAside(file, list);
    const ComputerName host;
    if (IVHistory::RemoveNonMatchingFromList(host.Ref(), UnixPlatform::GetSystemDerivedComponentName().Ref(), list)) {
        Save(file, list);
    }
}

void FixPermissionOfIVHistoryFiles()
{
    if (!CanStat(UnixPlatform::SaltDirectory())) return;
    FileWriteLock lock(HistoryLock(), kLockWait);
    const FileLocation file = IVHistoryLocation();
    if (CanStat(file)) UnixPlatform::Chmod(file, 0600);
    if (lock.IsHeld()) lock.EnsureReadWriteForUserOnly();
}

void FixPermissionOfSaltFiles() { UnixPlatform::FixPermissionOfSaltFiles(); }
