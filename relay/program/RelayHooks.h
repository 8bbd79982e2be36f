#pragma once
// Every hook by which a lower layer reaches a higher one (the settings, the masthead readers, the server's
// logger, content types and TLS builders, the crypto services, the signature-trust checks, ...), installed from
// one table, in the order start-up needs them. Crypto-dependent hooks can only go in once OpenSSL runs, so the
// table is installed in two stages: BeforeCrypto at the top of the run function (the text layer's encoding
// readers are used before the log file opens), AfterCrypto right after OpenSSL start-up.
//
// A hook left at its lower layer's default is a defect of the running relay: after each stage the start-up asks
// every hook of the stage whether it is now in place, by its own observable effect, and refuses to go on when
// one is not.

#include <string>

enum class RelayHookStage { BeforeCrypto, AfterCrypto };

// Installs every hook of the stage, in table order.
void InstallRelayHooks(RelayHookStage stage);

// The name of the first hook of the stage that is not in place, or an empty text.
std::string FirstMissingRelayHook(RelayHookStage stage);
