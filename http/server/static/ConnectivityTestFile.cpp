#include "http/server/static/ConnectivityTestFile.h"

#include "platform/FileItem.h"
#include "platform/FileOperations.h"

void CreateConnectivityTestFile(const FileLocation& downloadContentFolder)
{
    CreateDirectoryTree(downloadContentFolder);
    const FileLocation file = downloadContentFolder.Child(U8("ConnectivityTest"));
    UnixPlatform::UnixFileInfo info;
    if (info.Set(file) == 0) return;
    // Served to anyone who asks; only the relay writes it.
    CreateFile(file, FileCreatingInfo{0644});
}
