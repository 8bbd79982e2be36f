#pragma once

// Installs the server layer's context builders (http/server/tls/SSLContext.h) into the crypto layer's shared
// context factory (crypto/SharedSslContext.h), which comes first in the library order. Safe to call
// again. The credentials form is left out: the in-memory credentials type belongs to a later layer, so
// MakeSharedSslContext from credentials keeps throwing SslContextBuildersNotInstalled.

void InstallServerSslContextBuilders();
