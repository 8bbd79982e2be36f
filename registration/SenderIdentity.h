#pragma once

// Who sent a request, as far as its TLS client certificate says, and whether a computer is that sender or below
// it. A child's requests reach this relay from the child itself (a deeper computer's go through it), so "below
// the sender" is "reached through the sender": the first hop towards the computer is the sender's route.

#include <cstdint>

#include "core/NullOr.h"

class ClientRegistrationList;
class ConnectedSocket;

// The "ComputerID:" name of a valid client certificate, when it is a decimal number of at most 20 digits.
NullOr<uint64_t> CertifiedComputerID(const ConnectedSocket& connection);

bool IsSenderOrBelowIt(ClientRegistrationList& registrations, uint64_t sender, uint64_t id);
