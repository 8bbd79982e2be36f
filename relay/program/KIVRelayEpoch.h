#pragma once
// The action-site epoch: the relay's own client keeps the deployment's current epoch in its settings
// (TrennavarClient / GlobalOptions / ActionSiteEpoch); the relay keeps the last one it has seen
// (KIVRelay / GlobalOptions / ActionSiteEpoch, registry-style keys). When they differ, every action and mailbox the
// relay holds belongs to the old epoch: they are deleted, then the copy is brought in step. Epochs are opaque
// text, compared byte for byte; an empty copy counts as none. All three run on the server's main thread.

#include <functional>
#include <memory>

#include "platform/Event.h"
#include "text/UStringRef.h"

class MailboxState;
class ServiceDownloadManager;

inline const UStringRef<UTF8> cRelayComponentName = U8("KIVRelay");

class KIVRelayEpoch {
public:
    // Refreshes the deployment masthead, then: true when a copy is stored and differs from the client's epoch.
    // With no copy stored, a non-empty client epoch becomes the copy (an empty one is not written, so a client
    // without an epoch costs no settings write per request) and the answer is false.
    static bool IsChanged();
    // The client's epoch as it stands now becomes the copy.
    static void Update();
    // Deletes every action (the download manager's next work pass does it) and every mailbox, then stores the
    // client's epoch. Waits for the download manager or the stop event; when the stop event ended the wait, the
    // actions are still there and the epoch is not stored, so the next start deletes them.
    static void DeleteAllActionsAndMailboxes(ServiceDownloadManager& downloads, const UnixPlatform::Event& stopEvent,
                                             MailboxState& mailbox);

    // The same over its two steps: the first queues the deletion of the actions and sets the event it is given
    // when done (it may keep the event after this returns); the second empties the mailboxes.
    using QueueActionDeletion = std::function<void(std::shared_ptr<UnixPlatform::Event> done)>;
    static void DeleteAll(const QueueActionDeletion& deleteActions, const UnixPlatform::Event& stopEvent,
                          const std::function<void()>& resetMailboxes);
};
