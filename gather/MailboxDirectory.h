#pragma once

// What the gather CGI needs of the mailbox state (which lives in a higher layer) to answer a computer's
// mailbox site; the relay installs an adapter over its mailbox state.

#include <cstdint>

#include "core/DataReceiver.h"
#include "core/IPAddressUnified.h"
#include "core/ManyVersion.h"

class MailboxDirectory {
public:
    virtual ~MailboxDirectory() = default;
    // The relay's version of the computer's mailbox; the empty many-version when it has none.
    virtual ManyVersion LocalVersion(uint64_t computerID) = 0;
    virtual void QueueGather(uint64_t computerID) = 0;
    // The signed directory list in the content-file encoding.
    virtual void WriteSignedDirList(DataReceiver& out, uint64_t computerID) = 0;
    // A child holds a newer mailbox than the relay.
    virtual void SetClientVersion(const ManyVersion& clientVersion, uint64_t computerID) = 0;
    // Whether the requester is the first hop from this relay to the computer (the computer itself, or the
    // child relay it lies below): nobody else is shown its mailbox.
    virtual bool IsFirstHopTo(uint64_t computerID, const IPAddressUnified& requester) = 0;
};
