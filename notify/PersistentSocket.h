#pragma once

// A held connection, probed and written. Liveness without waiting: a peer that closed it is dead; anything
// it sent is read and dropped (through the TLS session when there is one, so the session's stream stays
// whole).

#include <string>

class ConnectedSocket;

bool CheckPersistentSocket(ConnectedSocket& connection);

// Writes all of the bytes (through the TLS session when there is one), waiting for room in the send buffer
// for at most the given milliseconds in all. False when the bytes could not all be written in that time;
// socket errors are thrown.
bool WriteWholeMessage(ConnectedSocket& connection, const std::string& bytes, int waitMilliseconds);
