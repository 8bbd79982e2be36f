#pragma once

// The XML forms in which the download mirror status page shows the values: each record as its members,
// one element per member in member order, a null member left out and a list as one element per entry.
//   target  "ActionID", "Index", "Hashes", "Size", "URL" (never the retrieved size)
//   error   "ErrorCode", "ErrorString"
//   status  "State", "Timestamp", "RetryCount", "Error"

#include "download/DownloadError.h"
#include "download/DownloadRequestTarget.h"
#include "download/DownloadStatus.h"
#include "formats/XMLWriter.h"

void XMLSerialize(XMLWriter& writer, const DownloadRequestTarget& target);
void XMLSerialize(XMLWriter& writer, const DownloadError& error);
void XMLSerialize(XMLWriter& writer, const DownloadStatus& status);
