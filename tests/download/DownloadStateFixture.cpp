/*
 * Gives the tests a download settings provider whose files live in a temporary directory for as
 * long as the object does. The constructor makes the directory and keeps its path in root, the
 * location getters join fixed relative names to it through Loc, and the destructor deletes the
 * whole tree. Only the root itself is created here, so a folder below it has to come from
 * elsewhere. The URL path getters use fixed server paths and don't depend on root.
 */
#include "DownloadStateFixture.h"

#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>

#include "DownloadTestSupport.h"
#include "platform/FileOperations.h"

namespace downloadtest {

TestDownloadSettings::TestDownloadSettings()
{
    // Memory-backed when the machine has it: every status write syncs the file.
    char shm[] = "/dev/shm/kivdownload.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so both templates are writable arrays and not
    // literals. The second one is tried only after the first failed.
    char tmp[] = "/tmp/kivdownload.XXXXXX";
    const char* made = ::mkdtemp(shm);
    if (made == nullptr)
        made = ::mkdtemp(tmp);
    if (made == nullptr)
        throw std::runtime_error("mkdtemp failed");
    // made points into a local array, so the name is copied into root before the arrays go.
    root = made;
}

TestDownloadSettings::~TestDownloadSettings()
{
    const std::string command = "rm -rf '" + root + "'";
    if (std::system(command.c_str()) != 0) {
        // Left behind in /tmp; nothing a destructor can do.
    }
}

FileLocation TestDownloadSettings::Loc(const std::string& name) const { return FileLocation(Ref(Path(name))); }

FileLocation TestDownloadSettings::DownloadStateLocation() const { return Loc("state/DownloadState.db"); }
FileLocation TestDownloadSettings::DownloadPluginDatabaseLocation() const { return Loc("state/DownloadPlugins.db"); }
FileLocation TestDownloadSettings::DownloadCacheDatabaseLocation() const { return Loc("state/DownloadCache.db"); }
FileLocation TestDownloadSettings::DownloadCacheLocation() const { return Loc("downloads/sha1"); }
FileLocation TestDownloadSettings::DownloadContentLocation() const { return Loc("downloads"); }
FileLocation TestDownloadSettings::DownloadURLLocation() const { return Loc("downloads/ActionURLs"); }
FileLocation TestDownloadSettings::DownloadProgressLocation() const { return Loc("ActiveDownloads"); }
FileLocation TestDownloadSettings::DownloadWhitelistLocation() const { return Loc("DownloadWhitelist.txt"); }

// Action 32 with index 3 gives ActiveDownloads/indexed_32_3. A dynamic target is named by its
// first digest alone, so targets that share it share the file.
FileLocation TestDownloadSettings::ProgressFileLocation(const DownloadRequestTarget& target) const
{
    std::string name;
    if (target.IsURLRequest())
        name = "urlrequest_" + std::to_string(target.GetActionID().Value());
    else if (target.IsIndexed())
        name = "indexed_" + std::to_string(target.GetActionID().Value()) + "_" +
               std::to_string(target.GetIndex().Value());
    else if (target.IsDynamic())
        name = "dynamic_" + target.GetHashes().front().AsHexString();
    else
        throw NotADownloadRequestTarget();
    return Loc("ActiveDownloads/" + name);
}

CopiedURLPath TestDownloadSettings::BaseDownloadURLPath() const { return CopiedURLPath(U8("/qvmirror/downloads")); }

CopiedURLPath TestDownloadSettings::HashURLPath(const OpenSSLHashValue& hash) const
{
    return CopiedURLPath(Ref("/qvmirror/downloads/" + Str(hash.GetAlgorithmName().Ref()) + "/" + hash.AsHexString()));
}

CopiedURLPath TestDownloadSettings::URLRequestURLPath(ActionID action) const
{
    return CopiedURLPath(Ref("/qvmirror/downloads/ActionURLs/dl_" + std::to_string(action)));
}

}  // namespace downloadtest
