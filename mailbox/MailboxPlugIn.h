#pragma once
// "mailbox-request": child relays POST their JSON mailbox request (deflated or plain) and get the binary
// mailbox response. Only descendants with a valid client certificate are admitted (the base's defaults). A
// request it cannot read is answered 400 (413 past the bound) and logged (ReadJSONBody).
#include <memory>

#include "http/server/plugin/HTTPPlugIn.h"

class MailboxState;

class MailboxPlugIn : public HTTPPlugIn {
public:
    explicit MailboxPlugIn(MailboxState& state);
    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override;

private:
    MailboxState& m_state;
};
