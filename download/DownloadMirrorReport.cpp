#include "download/DownloadMirrorReport.h"

#include "download/DownloadValuesXML.h"
#include "formats/XMLSerialize.h"

UStringRef<UTF8> DownloadMirrorStateText(DownloadMirrorActionStatus::EnumState state)
{
    switch (state) {
    case DownloadMirrorActionStatus::Failed: return U8("Failed");
    case DownloadMirrorActionStatus::Ready: return U8("Ready");
    case DownloadMirrorActionStatus::InProgress: return U8("InProgress");
    case DownloadMirrorActionStatus::Pending: break;
    }
    return U8("Pending");
}

void XMLSerialize(XMLWriter& writer, const DownloadMirrorDownload& download)
{
    XMLSave(writer, U8("DownloadRequestTarget"), download.target);
    XMLSave(writer, U8("Status"), download.status);
    XMLSave(writer, U8("Available"), download.available);
    XMLSerialize(writer, U8("BytesDownloaded"), download.bytesDownloaded);
    XMLSerialize(writer, U8("TotalBytes"), download.totalBytes);
    XMLSerialize(writer, U8("MinutesToNextRetry"), download.minutesToNextRetry);
    XMLSave(writer, U8("RetryLimit"), download.retryLimit);
}

void XMLSerialize(XMLWriter& writer, const DownloadMirrorActionStatus& status)
{
    XMLSave(writer, U8("ActionID"), status.actionID);
    XMLSave(writer, U8("State"), DownloadMirrorStateText(status.state));
    XMLSave(writer, U8("Error"), status.error.Ref());
    XMLSave(writer, U8("IsActive"), status.isActive);
    XMLSave(writer, U8("Date"), status.date);
    XMLSave(writer, U8("Downloads"), status.downloads);
}
