#pragma once

// The datagram a client receives for one command: a 5-byte magic, the sequence number, the command and its
// arguments, big-endian, and "DONE". Short form "KIV10" (21 bytes), two-argument form "KIV11" (commands 9,
// 16, 23; 25 bytes), wake-on-LAN form "KIV12" (command 20; 146 or 158 bytes), push form "KIV13" (command 24;
// 21 + type + payload bytes).

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/IPAddressUnified.h"
#include "notify/ClientNotification.h"

constexpr size_t cClientDatagramCapacity = 512;
using ClientDatagramArea = std::array<uint8_t, cClientDatagramCapacity>;

extern const char UDP_HEADER[5];
extern const char UDP_HEADER11[5];
extern const char UDP_HEADER12[5];
extern const char UDP_HEADER13[5];
extern const char UDP_TRAILER[4];

// Writes the datagram into the area and returns its length; 0 when the command yields none: a wake-on-LAN
// command without subnet or payload (logged at "critical") or whose payload is not whole addresses within
// 20 slots (silent), a push whose texts do not fit the area (logged at "critical"). The destination is only
// named in the log.
size_t MakeClientDatagram(const ClientNotification& notification, uint32_t sequence,
                          const IPAddressUnified& destination, ClientDatagramArea& area);
