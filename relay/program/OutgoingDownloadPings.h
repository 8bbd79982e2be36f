#pragma once
// The outgoing notification queue as the download manager's ping queue: a download that became available is
// announced to the computers below.

#include "download/DownloadManagerSeams.h"
#include "notify/OutgoingNotificationQueue.h"

class OutgoingDownloadPings : public DownloadPingQueue {
public:
    explicit OutgoingDownloadPings(OutgoingNotificationQueue& queue) : m_queue(queue) {}
    void NewIndexedDownload(ActionID action) override { m_queue.NewIndexedDownload(action); }
    void NewDynamicDownload(const OpenSSLHashValue& hash) override { m_queue.NewDynamicDownload(hash); }

private:
    OutgoingNotificationQueue& m_queue;
};
