#pragma once
// OpenSSL start-up, done once per process on the main thread before any other cryptographic operation: it
// loads the crypto library of the chosen kind (crypto/CryptoLoader.h), installs the locking callbacks,
// loads error strings and algorithms, checks the random generator's seed, registers clean-up at thread and
// process exit, and switches FIPS mode on or off. The mode is decided beforehand from the client setting
// FipsMode (component KIVClient, section Cryptography) and the deployment masthead's header
// "x-kiv-require-fips-cryptography".
//
// Upward links, supplied by the higher layers when the relay starts (tests use doubles): the reading of the
// masthead's FIPS header (site/) and the creation of the equivalent-subject holder (trust/).

#include "core/NullOr.h"
#include "crypto/OpenSSLError.h"
#include "platform/FileLocation.h"
#include "text/ExceptionPL.h"

#include <string>

// An operation that needs libcrypto ran before start-up.
class OpenSSLNotInitialized : public DebuggableException {};

// "Dynamic library failed to load ({p}): {e}"
class Crypto_wrapper_load_library_Failed : public ExceptionPL {
public:
    using ExceptionPL::ExceptionPL;
};

// "Failed to load crypto function '{f}' from library '{p}'"
class Crypto_wrapper_load_function_Failed : public ExceptionPL {
public:
    Crypto_wrapper_load_function_Failed(const std::string& message, const std::string& functionName)
        : ExceptionPL(message), m_functionName(functionName)
    {
    }
    const std::string& FunctionName() const { return m_functionName; }

private:
    std::string m_functionName;
};

// "Failed to unload dynamic library '{p}'"
class Crypto_wrapper_unload_library_Failed : public ExceptionPL {
public:
    using ExceptionPL::ExceptionPL;
};

// FIPS mode could not be switched, or a second start-up asked for the other mode.
KIV_OPENSSL_ERROR_CLASS(KIV_FIPS_mode_set_Failed);

enum FipsModeConfiguration : int {
    FipsRequiredByClient = 0,
    FipsDisabledByClient = 1,
    FipsRequiredByMasthead = 2,
    FipsNotRequiredByMasthead = 3,
};

// Whether the configuration turns FIPS mode on (FipsRequiredByClient, FipsRequiredByMasthead).
bool FipsModeIsOn(FipsModeConfiguration configuration);

// Start-up without a location: the library comes from KIV_LIBPATH's directory or by its bare file name.
void InitializeOpenSSL(bool fips);
// Start-up with the program's location or the library's directory: a regular file stands for its directory.
// A location whose information cannot be read throws (InvalidStats) before anything is loaded.
void InitializeOpenSSL(bool fips, NullOrConstRef<FileLocation> location);

extern "C" bool IsOpenSSLInitialized();
// Throws OpenSSLNotInitialized unless start-up has completed.
void CheckOpenSSLInitialized();

// After CheckOpenSSLInitialized: the library's version text, and the loaded library's base name.
const char* CurrentOpenSSLVersion();
const char* CurrentCryptoLibName();
// Whether FIPS mode is on (false before start-up).
bool CurrentFIPSMode();
bool UsingFIPSCryptoLib();

// The mode decision. The client setting "required" or "none" (ignoring case) decides; any other value, or
// none, leaves it to the masthead.
FipsModeConfiguration ClientFipsModeConfiguration(bool mastheadRequiresFips);
// The same with the masthead's requirement read from its file; a file that is missing or not a regular file
// requires nothing.
FipsModeConfiguration ClientFipsModeConfiguration(const FileLocation& mastheadFile);
// The decision for a given client setting value (absent: no setting).
FipsModeConfiguration FipsModeConfigurationFor(const NullOr<std::string>& clientSetting, bool mastheadRequiresFips);

// Whether the masthead file's header "x-kiv-require-fips-cryptography" is present and non-zero (its
// signature is not checked). Reads through the installed reader; without one it throws
// MastheadFipsReaderMissing rather than guess.
bool MastheadRequiresFIPSCryptography(const FileLocation& mastheadFile);

class MastheadFipsReaderMissing : public DebuggableException {};

using MastheadFipsRequirementReader = bool (*)(const FileLocation& mastheadFile);
void SetMastheadFipsRequirementReader(MastheadFipsRequirementReader reader);

// Called after FIPS mode was switched (or found already right) at start-up.
using EquivalentSubjectInitializer = void (*)();
void SetEquivalentSubjectInitializer(EquivalentSubjectInitializer initializer);

// The client setting's value, absent when it is not set. ReadClientFipsModeSetting (the client settings store)
// is installed from the start; with the reader taken away ClientFipsModeConfiguration throws
// ClientFipsModeSettingReaderMissing rather than ignore a client's forced mode.
class ClientFipsModeSettingReaderMissing : public DebuggableException {};
using ClientFipsModeSettingReader = NullOr<std::string> (*)();
void SetClientFipsModeSettingReader(ClientFipsModeSettingReader reader);
