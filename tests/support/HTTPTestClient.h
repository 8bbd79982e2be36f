#pragma once
// The HTTP client of the tests: raw requests to a server on 127.0.0.1, from 127.0.0.1 or another loopback
// address (127.0.0.2 and up stand for other computers).

#include <cstdint>
#include <string>

#include "support/HTTPTestMessage.h"

namespace testpeer {

// A connected socket to 127.0.0.1:port, bound first to the address when one is given; throws when it cannot.
int Connect(uint16_t port, const std::string& fromAddress = "");

// One request from the loopback address; the whole response (head and a Content-Length body). An empty
// startLine means the server closed without answering.
Message SendFrom(const std::string& fromAddress, uint16_t port, const std::string& rawRequest, int timeoutMs = 60000);

// Writes the bytes on a fresh connection and returns everything that comes back until the server closes, or
// until nothing came for timeoutMs (a minute: far above a quiet run, it only bounds a fault). closed, when given,
// tells which.
std::string ExchangeUntilClosed(uint16_t port, const std::string& bytes, const std::string& fromAddress = "",
                                int timeoutMs = 60000, bool* closed = nullptr);

// The body of a whole response text: what follows the blank line, "" without one.
std::string BodyOf(const std::string& response);

}  // namespace testpeer
