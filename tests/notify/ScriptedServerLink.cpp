// The upstream client's scripted loopback server, reused here as the child relay and the proxy agent.
#include "http/client/ScriptedServer.cpp"  // NOLINT: one definition, linked into this directory's support
