#pragma once

// What the plug-ins share that pass a child's request to the parent: the parent URL (read anew at every
// request) and the forward itself. A forward sends one request through the relay's requester, whatever status
// the parent answers reaches the child with the parent's body (none of its headers) as a client response;
// no parent configured is 503 with the plug-in's text, and a failed request 500 with the plug-in's
// "Unable to forward" text and the failure's diagnostic, also written to "debug".

#include <functional>

#include "formats/URL.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPResponseReceiver.h"
#include "text/UStringRef.h"

// No parent relay is configured.
class ParentMissingException {};

class PlugInRequestForwarder {
public:
    // Trennavar Server/ClientRegister/ParentRelayURL as a URL; ParentMissingException when it is empty.
    URL ParentURL() const;
};

// The forward skeleton. buildUrl may throw ParentMissingException (then nothing is sent); send makes the one
// upstream request into the receiver it is given. unableToForward is the 500 text in front of the diagnostic.
HTTPResponse ForwardToParent(const std::function<URL()>& buildUrl,
                             const std::function<void(const URL&, HTTPResponseReceiver&)>& send,
                             const UStringRef<UTF8>& unableToForward, const UStringRef<UTF8>& noParent);
