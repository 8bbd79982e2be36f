/*
 * Loads libcrypto, installs its locking callbacks, starts it up and puts it into the requested
 * FIPS mode. InitializeOpenSSL() does this under InitializationMutex, which also guards
 * s_initialized; the query functions check that flag under the same mutex before they use the
 * library. ClientFipsModeConfiguration() works out separately which mode is wanted, from the
 * client's setting and the masthead, through reader functions held in atomic pointers.
 * FipsModeIsOn() reduces that answer to a bool of the kind InitializeOpenSSL() takes.
 */
#include "crypto/OpenSSLInitialization.h"

#include "crypto/ClientFipsModeSetting.h"
#include "crypto/CryptoFunctions.h"
#include "platform/Mutex.h"
#include "platform/Thread.h"
#include "platform/ThreadExit.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>

#include <openssl/ssl.h>
#include <strings.h>

namespace {

constexpr int kCryptoLockBit = 1;             // CRYPTO_LOCK of the locking callback's mode
constexpr unsigned long kToleratedFipsError = 0x72; // enabling FIPS with this error queued counts as success

// Function-local statics: created on first use, thread-safe, destroyed at exit.
Mutex& InitializationMutex()
{
    static Mutex mutex;
    return mutex;
}

bool s_initialized = false; // guarded by InitializationMutex

// libcrypto's lock table: one re-entrant mutex and one acquisition slot per lock index.
struct LockTable {
    int count = 0;
    std::unique_ptr<Mutex[]> mutexes;
    // Slot n holds the acquisition of mutex n between libcrypto's lock call and its unlock call.
    std::unique_ptr<AutoMutexAquisition[]> slots;
};
LockTable* s_lockTable = nullptr; // lives for the whole process once built

std::atomic<MastheadFipsRequirementReader> s_mastheadReader{nullptr};
std::atomic<EquivalentSubjectInitializer> s_equivalentSubjectInitializer{nullptr};
// Has a default, unlike the two hooks above, which stay null until they are set.
std::atomic<ClientFipsModeSettingReader> s_clientSettingReader{&ReadClientFipsModeSetting};

void LockCallback(int mode, int n, const char*, int)
{
    LockTable* table = s_lockTable;
    if (table == nullptr || n < 0 || n >= table->count)
        return;
    // The mutex is acquired while the right-hand side is built, so the slot is filled only by a
    // thread that already holds it. Without the lock bit the call is an unlock, and assigning an
    // empty acquisition gives the mutex up.
    if (mode & kCryptoLockBit)
        table->slots[n] = AutoMutexAquisition(table->mutexes[n]);
    else
        table->slots[n] = AutoMutexAquisition();
}

unsigned long ThreadIdCallback()
{
    return UnixPlatform::CurrentThreadIdentifier();
}

void FreeThreadErrorQueue()
{
    // The argument 0 stands for the calling thread, so this has to run on the thread that is
    // ending.
    KIV_CRYPTO(ERR_remove_state)(0);
}

void BuildLockTable()
{
    auto table = std::make_unique<LockTable>();
    // libcrypto's table is a few dozen locks; the upper bound only keeps the arrays' sizes from overflowing.
    const int count = std::min(std::max(KIV_CRYPTO(CRYPTO_num_locks)(), 0), 65536);
    // LockCallback() ignores indices from count upwards, so a negative number of locks, clamped to
    // 0, gives a table that locks nothing.
    table->count = count;
    table->mutexes = std::make_unique<Mutex[]>(static_cast<std::size_t>(count));
    table->slots = std::make_unique<AutoMutexAquisition[]>(static_cast<std::size_t>(count));
    // An earlier table may still be named by a callback in flight: keep it mapped (it is tiny and this runs
    // only on a retried start-up).
    s_lockTable = table.release();
}

void CleanUpAtExit()
{
    KIV_CRYPTO(EVP_cleanup)();
    KIV_CRYPTO(ERR_remove_state)(0);
    KIV_CRYPTO(ERR_free_strings)();
    KIV_CRYPTO(CRYPTO_cleanup_all_ex_data)();
}

std::string TextOrEmpty(const char* text)
{
    // Constructing a std::string from a null pointer is undefined, so a null field of the load
    // result becomes empty text in the messages.
    return text != nullptr ? std::string(text) : std::string();
}

void LoadCryptoLibrary(bool fips, const std::string& directory)
{
    CryptoLoadResult result;
    InitializeCryptoFunctionPointers(&result, fips, directory.c_str());
    switch (result.code) {
    case CryptoLoaded:
        return;
    case CryptoOpenFailed:
        throw Crypto_wrapper_load_library_Failed("Dynamic library failed to load (" + TextOrEmpty(result.library) +
                                                 "): " + TextOrEmpty(result.error));
    case CryptoFunctionMissing:
        throw Crypto_wrapper_load_function_Failed("Failed to load crypto function '" + TextOrEmpty(result.symbol) +
                                                      "' from library '" + TextOrEmpty(result.library) + "'",
                                                  TextOrEmpty(result.symbol));
    // Any code other than the three above is reported as a failed unload.
    default:
        throw Crypto_wrapper_unload_library_Failed("Failed to unload dynamic library '" +
                                                   TextOrEmpty(result.library) + "'");
    }
}

bool LibraryFipsMode()
{
    return KIV_CRYPTO(FIPS_mode)() != 0;
}

void SwitchFipsMode(bool fips)
{
    if (LibraryFipsMode() == fips)
        return;
    if (KIV_CRYPTO(FIPS_mode_set)(fips ? 1 : 0) == 0) {
        // Peek rather than take, so that the exception's text keeps the library's first reason.
        if (fips && KIV_CRYPTO(ERR_peek_error)() == kToleratedFipsError) {
            // Takes the tolerated error off the queue; left there, it would turn up in the text of
            // a later, unrelated OpenSSLError.
            KIV_CRYPTO(ERR_get_error)();
        } else {
            // Asks for FIPS mode to be off before the failure is reported. The errors queued by
            // the first attempt are left for the exception's text.
            KIV_CRYPTO(FIPS_mode_set)(0);
            throw KIV_FIPS_mode_set_Failed();
        }
    }
}

} // namespace

bool FipsModeIsOn(FipsModeConfiguration configuration)
{
    return configuration == FipsRequiredByClient || configuration == FipsRequiredByMasthead;
}

void InitializeOpenSSL(bool fips)
{
    InitializeOpenSSL(fips, NullOrConstRef<FileLocation>());
}

void InitializeOpenSSL(bool fips, NullOrConstRef<FileLocation> location)
{
    AutoMutexAquisition lock(InitializationMutex());

    // The first successful start-up fixes the mode: asking for the same one again does nothing,
    // asking for the other throws instead of switching a library already in use.
    if (s_initialized) {
        if (LibraryFipsMode() == fips)
            return;
        throw KIV_FIPS_mode_set_Failed();
    }

    std::string directory;
    if (!location.IsNull())
        directory = location->IsFile() ? location->Parent().LibPath() : location->LibPath();

    LoadCryptoLibrary(fips, directory);

    // Built before the callbacks are registered, because LockCallback() returns without locking
    // while there is no table.
    BuildLockTable();
    KIV_CRYPTO(CRYPTO_set_locking_callback)(&LockCallback);
    KIV_CRYPTO(CRYPTO_set_id_callback)(&ThreadIdCallback);

    // libssl links the system's libcrypto as usual: its own start-up is a normal call.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
    OPENSSL_init_ssl(0, nullptr);
    KIV_CRYPTO(ERR_load_crypto_strings)();
    KIV_CRYPTO(OPENSSL_add_all_algorithms_noconf)();

    // RAND_status() is nonzero once the generator is seeded, so a seeded one is not polled at all
    // and another is polled at most three times.
    for (int pass = 0; pass < 3 && KIV_CRYPTO(RAND_status)() == 0; ++pass)
        KIV_CRYPTO(RAND_poll)();

    // OpenSSL keeps one error queue per thread; this frees a thread's queue when it ends, while
    // the exit handler below releases the process-wide tables.
    AtThreadExit(&FreeThreadErrorQueue);
    std::atexit(&CleanUpAtExit);

    // Set before the mode switch: if that throws, the library still counts as initialised, and a
    // later call takes the short path at the top instead of loading it and registering the
    // handlers a second time.
    s_initialized = true;

    KIV_CRYPTO(ASN1_STRING_set_default_mask_asc)("default");

    if (LibraryFipsMode() == fips)
        return;
    SwitchFipsMode(fips);
    // Reached only after a mode switch, as a library already in the wanted mode returns above. The
    // initializer runs with InitializationMutex held.
    if (EquivalentSubjectInitializer initializer = s_equivalentSubjectInitializer.load())
        initializer();
}

extern "C" bool IsOpenSSLInitialized()
{
    AutoMutexAquisition lock(InitializationMutex());
    return s_initialized;
}

void CheckOpenSSLInitialized()
{
    if (!IsOpenSSLInitialized())
        throw OpenSSLNotInitialized();
}

const char* CurrentOpenSSLVersion()
{
    CheckOpenSSLInitialized();
    return KIV_CRYPTO(SSLeay_version)(0);
}

const char* CurrentCryptoLibName()
{
    // Takes and releases the mutex itself, before the lock below is acquired for reading the name.
    CheckOpenSSLInitialized();
    AutoMutexAquisition lock(InitializationMutex());
    return CryptoLibName();
}

bool CurrentFIPSMode()
{
    AutoMutexAquisition lock(InitializationMutex());
    // The flag comes first because FIPS_mode can be called only once the library's functions are
    // loaded.
    return s_initialized && LibraryFipsMode();
}

bool UsingFIPSCryptoLib()
{
    return CurrentFIPSMode();
}

FipsModeConfiguration FipsModeConfigurationFor(const NullOr<std::string>& clientSetting, bool mastheadRequiresFips)
{
    if (!clientSetting.IsNull()) {
        // The comparison ignores case, so "Required" matches. strcasecmp stops at the first NUL,
        // and the size check rejects a setting that has more characters after one.
        if (strcasecmp(clientSetting.Value().c_str(), "required") == 0 &&
            clientSetting.Value().size() == sizeof("required") - 1)
            return FipsRequiredByClient;
        if (strcasecmp(clientSetting.Value().c_str(), "none") == 0 && clientSetting.Value().size() == sizeof("none") - 1)
            return FipsDisabledByClient;
    }
    // Without a client setting, or with one that is neither of the two words, the masthead
    // decides.
    return mastheadRequiresFips ? FipsRequiredByMasthead : FipsNotRequiredByMasthead;
}

FipsModeConfiguration ClientFipsModeConfiguration(bool mastheadRequiresFips)
{
    // Loaded once into a local, so that the pointer tested is the one called even if another
    // thread replaces the reader in between.
    ClientFipsModeSettingReader reader = s_clientSettingReader.load();
    if (reader == nullptr)
        throw ClientFipsModeSettingReaderMissing();
    return FipsModeConfigurationFor(reader(), mastheadRequiresFips);
}

FipsModeConfiguration ClientFipsModeConfiguration(const FileLocation& mastheadFile)
{
    bool required = false;
    try {
        // Starts as "is there a masthead file" and becomes the reader's answer below. With no such
        // file the reader is not consulted, so none needs to be installed.
        required = mastheadFile.IsFile();
    } catch (const DebuggableException&) {
        required = false; // no readable file information: nothing to require
    }
    if (required)
        required = MastheadRequiresFIPSCryptography(mastheadFile);
    return ClientFipsModeConfiguration(required);
}

bool MastheadRequiresFIPSCryptography(const FileLocation& mastheadFile)
{
    MastheadFipsRequirementReader reader = s_mastheadReader.load();
    if (reader == nullptr)
        throw MastheadFipsReaderMissing();
    return reader(mastheadFile);
}

void SetMastheadFipsRequirementReader(MastheadFipsRequirementReader reader)
{
    // Has to be set before a masthead file is examined, otherwise
    // MastheadRequiresFIPSCryptography() throws MastheadFipsReaderMissing.
    s_mastheadReader.store(reader);
}

void SetEquivalentSubjectInitializer(EquivalentSubjectInitializer initializer)
{
    // Takes effect only if stored before InitializeOpenSSL() reaches its mode switch; null means
    // that nothing is called.
    s_equivalentSubjectInitializer.store(initializer);
}

void SetClientFipsModeSettingReader(ClientFipsModeSettingReader reader)
{
    // Replaces the default reader; after storing null, ClientFipsModeConfiguration() throws until
    // another is set.
    s_clientSettingReader.store(reader);
}
