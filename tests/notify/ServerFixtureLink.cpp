// The HTTP server core's test server, clients and log capture, reused here to serve "notify".
#include "http/server/PlugInTestSupport.cpp"  // NOLINT: one definition, linked into this directory's support
#include "http/server/ServerFixture.cpp"      // NOLINT
