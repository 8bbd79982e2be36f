/*
 * Turns batches from the incoming queue into the plain form the notification task reads, and
 * carries out the calls that refer back to a batch by index. ConsumeBatch keeps the questions and
 * commands of the current batch; AddFastQuestion, NewFastQuestion and ForwardCommand then look
 * them up, so an index is valid only until the next ConsumeBatch.
 */
#include "relay/program/ParentNotificationAdapter.h"

#include "http/server/HTTPText.h"
#include "plugins/FastQuestionCollection.h"

ParentNotification ToParentNotification(const RelayNotification& notification)
{
    ParentNotification out;
    out.actionSite = notification.actionSite;
    for (const auto& site : notification.localSites) out.localSites[HTTPText::Std(site.first.UTextWithFragment())] = site.second;
    for (const auto& site : notification.externalSites)
        out.externalSites[HTTPText::Std(site.first.UTextWithFragment())] = site.second;
    out.indexedDownloads = notification.indexedDownloads;
    for (const OpenSSLHashValue& digest : notification.dynamicDownloads)
        out.dynamicDownloads.push_back(HTTPText::Std(digest.Bytes()));
    out.mailboxes = notification.mailboxes;
    // Only the number of questions crosses over; their content stays in the adapter and is reached
    // by index.
    out.queryCount = notification.queries.size();
    // The order is kept, so position i here matches index i in ForwardCommand.
    for (const ForwardedClientNotification& forwarded : notification.forwarded) {
        ParentNotification::Command command;
        command.id = static_cast<int32_t>(forwarded.notification.command);
        command.arg1 = forwarded.notification.arg1;
        command.arg2 = forwarded.notification.arg2;
        out.forwarded.push_back(command);
    }
    return out;
}

std::unique_ptr<ParentNotification> ParentNotificationAdapter::ConsumeBatch()
{
    std::unique_ptr<RelayNotification> batch = m_incoming.ConsumeBatch();
    // Cleared before the null test, so after an empty take an old index makes at() throw instead
    // of reaching a stale entry.
    m_queries.clear();
    m_forwarded.clear();
    if (!batch) return nullptr;
    // Copied because the batch is destroyed when this method returns.
    m_queries.assign(batch->queries.begin(), batch->queries.end());
    m_forwarded.assign(batch->forwarded.begin(), batch->forwarded.end());
    return std::make_unique<ParentNotification>(ToParentNotification(*batch));
}

bool ParentNotificationAdapter::AddFastQuestion(std::size_t index)
{
    return FastQuestionCollection::The().AddFastQuestion(m_queries.at(index));
}

void ParentNotificationAdapter::NewFastQuestion(std::size_t index) { m_outgoing.NewFastQuestion(m_queries.at(index)); }

void ParentNotificationAdapter::ForwardCommand(std::size_t index) { m_outgoing.Forward(m_forwarded.at(index)); }
