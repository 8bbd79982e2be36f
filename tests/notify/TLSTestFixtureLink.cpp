// The HTTP server core's TLS test credentials, reused here by the TLS notification tests.
#include "http/server/TLSTestFixture.cpp"  // NOLINT: one definition, linked into this directory's support
