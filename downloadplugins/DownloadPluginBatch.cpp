#include "downloadplugins/DownloadPluginBatch.h"

#include "logging/MakeDiagnosticMessage.h"

void DownloadPluginBatch::SetID(int64_t newID, const UStringRef<UTF8>& newName)
{
    id = newID;
    name = newName;
}

void DownloadPluginBatch::Add(int64_t downloadID, const DownloadRequestTarget& target,
                              const FileLocation& destination)
{
    downloads.insert_or_assign(downloadID, std::make_pair(target, destination));
}

void DownloadPluginBatch::Start(DownloadPluginReports& manager, const FileLocation& program,
                                const FileLocation& inbox)
{
    try {
        process = DownloadPluginProcess::StartProcess(program, id, downloads, inbox);
    } catch (...) {
        const AutoUString<UTF8> text = MakeDiagnosticMessage();
        FailAll(manager, text.Ref());
    }
}

void DownloadPluginBatch::Update(DownloadPluginReports& manager, const std::vector<DownloadPluginStatus>& statuses)
{
    for (const DownloadPluginStatus& status : statuses) {
        const auto found = downloads.find(status.id);
        if (found == downloads.end()) continue;
        // Taken out first: a report that throws must not leave the download to be reported again.
        const DownloadRequestTarget target = found->second.first;
        downloads.erase(found);
        if (status.success)
            manager.DownloadSuccessful(target);
        else
            manager.DownloadFailed(target, DownloadError(DownloadError::Generic,
                                                         status.error.IsNull() ? U8("No error specified")
                                                                               : status.error.Value().Ref()));
    }
}

void DownloadPluginBatch::FailAll(DownloadPluginReports& manager, const UStringRef<UTF8>& text)
{
    DownloadPluginDownloads reported;
    reported.swap(downloads);
    for (const auto& entry : reported)
        manager.DownloadFailed(entry.second.first, DownloadError(DownloadError::Generic, text));
}

void DownloadPluginBatch::Suspend(DownloadPluginReports& manager)
{
    process.Kill();
    DownloadPluginDownloads reported;
    reported.swap(downloads);
    for (const auto& entry : reported) manager.DownloadInterrupted(entry.second.first);
}
