/*
 * Makes sure the download folder exists and holds a ConnectivityTest file, leaving one that is
 * already there as it is.
 */
#include "http/server/ConnectivityTestFile.h"

#include "platform/FileItem.h"
#include "platform/FileOperations.h"

void CreateConnectivityTestFile(const FileLocation& downloadContentFolder)
{
    CreateDirectoryTree(downloadContentFolder);
    const FileLocation file = downloadContentFolder.Child(U8("ConnectivityTest"));
    UnixPlatform::UnixFileInfo info;
    if (info.Set(file) == 0) return;
    CreateFile(file, FileCreatingInfo{0666});
}
