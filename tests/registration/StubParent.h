#pragma once
// A stub parent relay for the registration and end-to-end tests: the tests' HTTP peer (support/HTTPTestPeer.h):
// plain and TLS on one port, keep-alive, every request recorded, answers from the test's function. Also the fake
// client that connects from a chosen loopback address (127.0.0.2 and up are other computers).

#include "support/HTTPTestClient.h"
#include "support/HTTPTestMessage.h"
#include "support/HTTPTestPeer.h"

namespace stubparent {

using testpeer::Answer;
using testpeer::Message;
using testpeer::ParseHead;
using testpeer::Response;
using testpeer::SendFrom;
using StubParent = testpeer::HTTPPeer;

}  // namespace stubparent
