#pragma once
// The outgoing notification queue as the gather state's site-change notifier: a newly committed site version is
// announced to the computers below.

#include "formats/URL.h"
#include "gather/SiteChangeNotifier.h"
#include "notify/OutgoingNotificationQueue.h"

class OutgoingSiteChanges : public SiteChangeNotifier {
public:
    explicit OutgoingSiteChanges(OutgoingNotificationQueue& queue) : m_queue(queue) {}
    void NewActionSite(const ManyVersion& version) override { m_queue.NewActionSite(version); }
    void NewExternalSite(const UStringRef<UTF8>& url, uint32_t version) override
    {
        m_queue.NewExternalSite(URL(url), version);
    }
    void NewLocalSite(const UStringRef<UTF8>& url, const ManyVersion& version) override
    {
        m_queue.NewLocalSite(URL(url), version);
    }

private:
    OutgoingNotificationQueue& m_queue;
};
