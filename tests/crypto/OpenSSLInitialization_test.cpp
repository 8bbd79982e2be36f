// Start-up happens once per process, so every scenario that starts OpenSSL runs in a child process.

#include "crypto/ClientFipsModeSetting.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/EVPInitializer.h"
#include "crypto/OpenSSLInitialization.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

// Runs the block in a child process and turns its result into an exit code: 1 if a check failed
// there, else 0, which the parent expects. The explicit exit is needed because a block that simply
// runs to its end counts as a failed death test. The macro is variadic since commas in the block
// would otherwise split it into several arguments. Changes the child makes to variables, the
// environment or OpenSSL never reach the parent.
#define IN_CHILD_PROCESS(...)                                                                                \
    EXPECT_EXIT(                                                                                             \
        {                                                                                                    \
            __VA_ARGS__;                                                                                     \
            std::exit(::testing::Test::HasFailure() ? 1 : 0);                                                \
        },                                                                                                   \
        ::testing::ExitedWithCode(0), "")

std::string Text(const UStringRef<UTF8>& text)
{
    return std::string(text.begin(), text.end());
}

// The size comparison comes first because the subtraction would wrap around for a text shorter
// than the tail.
bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Each child counts from the parent's value, which stays 0 because the parent never makes the
// call. The expected counts are therefore per scenario, not running totals.
int s_equivalentSubjectCalls = 0;
void CountEquivalentSubjectCall()
{
    ++s_equivalentSubjectCalls;
}

// A self-signed certificate and its key, made through the loader's pointers.
struct KeyAndCertificate {
    // Plain pointers with no destructor: whoever holds the pair frees both through the loader.
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
};

// Uses the non-fatal checks throughout, since the fatal ones return without a value and cannot be
// used in a function that returns one. The caller owns both objects of the result.
KeyAndCertificate MakeKeyAndCertificateThroughLoader()
{
    KeyAndCertificate made;
    EC_KEY* ec = KIV_CRYPTO(EC_KEY_new_by_curve_name)(NID_X9_62_prime256v1);
    EXPECT_EQ(KIV_CRYPTO(EC_KEY_generate_key)(ec), 1);
    EVP_PKEY* generated = KIV_CRYPTO(EVP_PKEY_new)();
    // The set1 call takes its own reference to the EC key, so the key can be released on the next
    // line while the EVP_PKEY goes on using it.
    EXPECT_EQ(KIV_CRYPTO(EVP_PKEY_set1_EC_KEY)(generated, ec), 1);
    KIV_CRYPTO(EC_KEY_free)(ec);

    // Round trip through PEM in a memory BIO: the key the program holds is one read by the loader's calls.
    BIO* memory = KIV_CRYPTO(BIO_new)(KIV_CRYPTO(BIO_s_mem)());
    EXPECT_EQ(KIV_CRYPTO(PEM_write_bio_PKCS8PrivateKey)(memory, generated, nullptr, nullptr, 0, nullptr, nullptr), 1);
    made.key = KIV_CRYPTO(PEM_read_bio_PrivateKey)(memory, nullptr, nullptr, nullptr);
    EXPECT_NE(made.key, nullptr);
    // The key read from PEM is an object of its own, so both the BIO and the generated key can go.
    KIV_CRYPTO(BIO_free)(memory);
    KIV_CRYPTO(EVP_PKEY_free)(generated);

    made.certificate = KIV_CRYPTO(X509_new)();
    // The version field counts from zero, so 2 means X.509 version 3.
    EXPECT_EQ(KIV_CRYPTO(X509_set_version)(made.certificate, 2), 1);
    KIV_CRYPTO(ASN1_INTEGER_set)(KIV_CRYPTO(X509_get_serialNumber)(made.certificate), 1);
    // This pointer refers to the name inside the certificate. Adding an entry edits the
    // certificate directly, and the name must not be freed separately.
    X509_NAME* name = KIV_CRYPTO(X509_get_subject_name)(made.certificate);
    // The two -1 arguments mean that the length is taken from the terminated string and that the
    // entry goes at the end; the 0 starts a new name component.
    EXPECT_EQ(KIV_CRYPTO(X509_NAME_add_entry_by_txt)(name, "CN", MBSTRING_ASC,
                                                      reinterpret_cast<const unsigned char*>("loader"), -1, -1, 0),
              1);
    // Using the subject as issuer makes the certificate self-signed. The call copies the name, so
    // it has to follow the adding of the entry.
    EXPECT_EQ(KIV_CRYPTO(X509_set_issuer_name)(made.certificate, name), 1);
    EXPECT_EQ(KIV_CRYPTO(X509_set_pubkey)(made.certificate, made.key), 1);
    // Signing comes last because the signature covers the fields set above. The call returns the
    // signature's size, so success is any positive number, not 1.
    EXPECT_GT(KIV_CRYPTO(X509_sign)(made.certificate, made.key, KIV_CRYPTO(EVP_sha256)()), 0);
    return made;
}

// Before start-up the yes-or-no queries answer false, while the calls that need a loaded library
// throw. Callers can thus test the state without catching anything.
TEST(OpenSSLInitialization, QueriesBeforeStartUp)
{
    IN_CHILD_PROCESS({
        EXPECT_FALSE(IsOpenSSLInitialized());
        EXPECT_FALSE(CurrentFIPSMode());
        EXPECT_FALSE(UsingFIPSCryptoLib());
        EXPECT_THROW(CheckOpenSSLInitialized(), OpenSSLNotInitialized);
        EXPECT_THROW(CurrentCryptoLibName(), OpenSSLNotInitialized);
        EXPECT_THROW(CurrentOpenSSLVersion(), OpenSSLNotInitialized);
        EXPECT_THROW(EVPInitializer::The(), OpenSSLNotInitialized);
        EXPECT_THROW(GetEVP_MD(64), OpenSSLNotInitialized);
    });
}

// Shows the sharing in two ways. It counts the mapped library files, and it hands a key and
// certificate made through the loader to libssl, which can work with them only if both sides agree
// on the objects' layout and state. After that come repeated start-up requests: the same mode is
// accepted without effect, and the other mode throws and leaves library and mode as they were.
TEST(OpenSSLInitialization, StartsOnceWithOneLibcryptoSharedWithLibssl)
{
    // The library path and the callback have to be in place before the start-up call that uses
    // them. The context holds its own references to the certificate and key, so the test still
    // frees both after freeing the context.
    IN_CHILD_PROCESS({
        ScopedEnvironmentVariable libPath("KIV_LIBPATH", CryptoLibraryDirectory());
        SetEquivalentSubjectInitializer(&CountEquivalentSubjectCall);
        InitializeOpenSSL(false);
        EXPECT_TRUE(IsOpenSSLInitialized());
        EXPECT_NO_THROW(CheckOpenSSLInitialized());
        EXPECT_STREQ(CurrentCryptoLibName(), "libKIVcrypto");
        EXPECT_EQ(std::string(CurrentOpenSSLVersion()).rfind("OpenSSL 3.", 0), 0u) << CurrentOpenSSLVersion();
        EXPECT_FALSE(CurrentFIPSMode());
        EXPECT_EQ(s_equivalentSubjectCalls, 0) << "the mode was already right";

        // Exactly one libcrypto in the process: the crypto library's dependency is the one libssl uses.
        EXPECT_EQ(CountMappedFiles("libcrypto.so"), 1);
        EXPECT_EQ(CountMappedFiles("libKIVcrypto.so"), 1);

        KeyAndCertificate made = MakeKeyAndCertificateThroughLoader();
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(SSL_CTX_use_certificate(context, made.certificate), 1);
        EXPECT_EQ(SSL_CTX_use_PrivateKey(context, made.key), 1);
        EXPECT_EQ(SSL_CTX_check_private_key(context), 1);
        SSL_CTX_free(context);
        KIV_CRYPTO(X509_free)(made.certificate);
        KIV_CRYPTO(EVP_PKEY_free)(made.key);

        // Again with the same mode: nothing happens; with the other mode: refused, nothing changes.
        EXPECT_NO_THROW(InitializeOpenSSL(false));
        EXPECT_THROW(InitializeOpenSSL(true), KIV_FIPS_mode_set_Failed);
        EXPECT_STREQ(CurrentCryptoLibName(), "libKIVcrypto");
        EXPECT_FALSE(CurrentFIPSMode());
    });
}

// A refused FIPS request still leaves a started library: the FIPS-named one is loaded, with the
// mode off. Therefore a second request for FIPS fails again, while a request for the normal mode
// matches the current state and succeeds.
TEST(OpenSSLInitialization, FipsRequestFailsWithoutAFipsProvider)
{
    // OpenSSL 3 looks for provider modules in the directory named by OPENSSL_MODULES, so an
    // inherited value could change the outcome of this scenario.
    IN_CHILD_PROCESS({
        ScopedEnvironmentVariable libPath("KIV_LIBPATH", CryptoLibraryDirectory());
        ScopedEnvironmentVariable modules("OPENSSL_MODULES", std::nullopt);
        SetEquivalentSubjectInitializer(&CountEquivalentSubjectCall);
        try {
            InitializeOpenSSL(true);
            // Reached only if the call did not throw; without it a successful switch would pass
            // unnoticed.
            ADD_FAILURE() << "FIPS mode was switched on";
        } catch (const KIV_FIPS_mode_set_Failed& failure) {
            const std::string text = failure.what();
            EXPECT_TRUE(EndsWith(text, " (KIV_FIPS_mode_set_Failed)")) << text;
            // The message is an error text followed by the exception's name in brackets. This
            // check makes sure that the text in front is not empty.
            EXPECT_NE(text, " (KIV_FIPS_mode_set_Failed)");
        }
        EXPECT_TRUE(IsOpenSSLInitialized());
        EXPECT_FALSE(CurrentFIPSMode());
        EXPECT_STREQ(CurrentCryptoLibName(), "libKIVcryptoFIPS");
        EXPECT_EQ(s_equivalentSubjectCalls, 0);
        EXPECT_THROW(InitializeOpenSSL(true), KIV_FIPS_mode_set_Failed);
        EXPECT_NO_THROW(InitializeOpenSSL(false));
    });
}

// The callback runs when the mode really changes. It is counted once for the switch, and neither
// the repeated request nor the refused return to normal mode adds to it.
TEST(OpenSSLInitialization, FipsSwitchSucceedsWhereTheLibraryAllowsIt)
{
    IN_CHILD_PROCESS({
        ScopedEnvironmentVariable libPath("KIV_LIBPATH", FakeFipsFixtureDirectory());
        SetEquivalentSubjectInitializer(&CountEquivalentSubjectCall);
        InitializeOpenSSL(true);
        EXPECT_TRUE(CurrentFIPSMode());
        EXPECT_TRUE(UsingFIPSCryptoLib());
        EXPECT_STREQ(CurrentCryptoLibName(), "libKIVcryptoFIPS");
        EXPECT_EQ(s_equivalentSubjectCalls, 1);
        EXPECT_NO_THROW(InitializeOpenSSL(true));
        EXPECT_THROW(InitializeOpenSSL(false), KIV_FIPS_mode_set_Failed);
        EXPECT_EQ(s_equivalentSubjectCalls, 1);
    });
}

// The fixture library is told through an environment variable how its switch should fail. The
// tolerated failure counts as a completed start, so the callback runs and the error queue is left
// empty, where a leftover entry could be blamed on a later, unrelated call.
TEST(OpenSSLInitialization, FipsFailureWithCode0x72IsTolerated)
{
    IN_CHILD_PROCESS({
        ScopedEnvironmentVariable libPath("KIV_LIBPATH", FakeFipsFixtureDirectory());
        ScopedEnvironmentVariable failure("KIV_FAKE_FIPS_FAILURE", "tolerated");
        SetEquivalentSubjectInitializer(&CountEquivalentSubjectCall);
        EXPECT_NO_THROW(InitializeOpenSSL(true));
        EXPECT_TRUE(IsOpenSSLInitialized());
        EXPECT_EQ(s_equivalentSubjectCalls, 1);
        EXPECT_EQ(KIV_CRYPTO(ERR_peek_error)(), 0u) << "the tolerated error is taken off the queue";
    });
    // The other kind of failure is reported: the exception carries the reason text, the callback
    // is not run and the mode stays off, although the library itself counts as started.
    IN_CHILD_PROCESS({
        ScopedEnvironmentVariable libPath("KIV_LIBPATH", FakeFipsFixtureDirectory());
        ScopedEnvironmentVariable failure("KIV_FAKE_FIPS_FAILURE", "refused");
        SetEquivalentSubjectInitializer(&CountEquivalentSubjectCall);
        try {
            InitializeOpenSSL(true);
            ADD_FAILURE() << "a refused switch was accepted";
        } catch (const KIV_FIPS_mode_set_Failed& failure) {
            EXPECT_STREQ(failure.what(), "unsupported algorithm (KIV_FIPS_mode_set_Failed)");
        }
        EXPECT_TRUE(IsOpenSSLInitialized());
        EXPECT_FALSE(CurrentFIPSMode());
        EXPECT_EQ(s_equivalentSubjectCalls, 0);
    });
}

// All three attempts share one child on purpose. The last can succeed only if the failed ones left
// behind neither a remembered path nor a half-loaded library. The inner braces end each path
// setting before the next begins.
TEST(OpenSSLInitialization, LoadFailuresLeaveItUninitialisedAndCanBeRetried)
{
    IN_CHILD_PROCESS({
        {
            ScopedEnvironmentVariable libPath("KIV_LIBPATH", "/no/such/kiv/");
            try {
                InitializeOpenSSL(false);
                ADD_FAILURE() << "loaded from a missing directory";
            } catch (const Crypto_wrapper_load_library_Failed& failure) {
                const std::string text = Text(failure.uwhat());
                // Searching backwards from position 0 can match only at the start, so this is a
                // prefix test; the system's own wording follows. The directory was given with a
                // closing slash, and the message shows just one slash before the file name.
                EXPECT_EQ(text.rfind("Dynamic library failed to load (/no/such/kiv/libKIVcrypto.so): ", 0), 0u)
                    << text;
                EXPECT_NE(text.find("No such file"), std::string::npos) << text;
            }
            EXPECT_FALSE(IsOpenSSLInitialized());
        }
        {
            ScopedEnvironmentVariable libPath("KIV_LIBPATH", IncompleteFixtureDirectory());
            try {
                InitializeOpenSSL(false);
                ADD_FAILURE() << "loaded an incomplete library";
            } catch (const Crypto_wrapper_load_function_Failed& failure) {
                // Here the file opens but lacks a function. The message names both the function
                // and the library, and the name is also available separately.
                EXPECT_EQ(Text(failure.uwhat()), "Failed to load crypto function 'CRYPTO_num_locks' from library '" +
                                                     IncompleteFixtureDirectory() + "/libKIVcrypto.so'");
                EXPECT_EQ(failure.FunctionName(), "CRYPTO_num_locks");
            }
            EXPECT_FALSE(IsOpenSSLInitialized());
        }
        ScopedEnvironmentVariable libPath("KIV_LIBPATH", CryptoLibraryDirectory());
        EXPECT_NO_THROW(InitializeOpenSSL(false));
        EXPECT_TRUE(IsOpenSSLInitialized());
    });
}

// The location may be a program file, whose directory is then used, or the directory itself. The
// link places the library beside the program, so both forms lead to the same file.
TEST(OpenSSLInitialization, LocationNamesTheLibraryDirectory)
{
    TemporaryDirectory directory;
    ASSERT_EQ(symlink((CryptoLibraryDirectory() + "/libKIVcrypto.so").c_str(),
                      (directory.Path() + "/libKIVcrypto.so").c_str()),
              0);
    const std::string program = directory.Path() + "/KIVRelay";
    // The file only has to exist next to the library; the test never runs it.
    std::ofstream(program) << "program";

    for (const std::string& location : {program, directory.Path()}) {
        SCOPED_TRACE(location);
        IN_CHILD_PROCESS({
            ScopedEnvironmentVariable libPath("KIV_LIBPATH", std::nullopt);
            InitializeOpenSSL(false, FileLocation(location.c_str()));
            EXPECT_STREQ(CurrentCryptoLibName(), "libKIVcrypto");
        });
    }
    // A location that does not exist is an error and starts nothing. CryptoLibName answers with an
    // empty string in that state, where CurrentCryptoLibName throws.
    IN_CHILD_PROCESS({
        ScopedEnvironmentVariable libPath("KIV_LIBPATH", std::nullopt);
        EXPECT_ANY_THROW(InitializeOpenSSL(false, FileLocation((directory.Path() + "/missing").c_str())));
        EXPECT_FALSE(IsOpenSSLInitialized());
        EXPECT_STREQ(CryptoLibName(), "");
    });
}

TEST(FipsModeDecision, ClientSettingDecidesElseTheMasthead)
{
    struct Case {
        const char* setting; // null: no setting
        bool masthead;
        FipsModeConfiguration expected;
    };
    // Only the whole words "required" and "none" count, in upper, lower or mixed case. Any other
    // text here, including an empty one, "nonee" and "required " with its trailing blank, is
    // treated like a missing setting, and the masthead decides.
    const Case cases[] = {
        {"required", false, FipsRequiredByClient},     {"REQUIRED", false, FipsRequiredByClient},
        {"ReQuIrEd", true, FipsRequiredByClient},      {"none", true, FipsDisabledByClient},
        {"NONE", true, FipsDisabledByClient},          {"None", false, FipsDisabledByClient},
        {"", true, FipsRequiredByMasthead},            {"", false, FipsNotRequiredByMasthead},
        {"yes", true, FipsRequiredByMasthead},         {"required ", false, FipsNotRequiredByMasthead},
        {"nonee", false, FipsNotRequiredByMasthead},   {nullptr, true, FipsRequiredByMasthead},
        {nullptr, false, FipsNotRequiredByMasthead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(absent)");
        // A null pointer in the table becomes an absent setting, which is kept apart from a
        // setting that is present but empty.
        const NullOr<std::string> setting = c.setting ? NullOr<std::string>(c.setting) : NullOr<std::string>();
        EXPECT_EQ(FipsModeConfigurationFor(setting, c.masthead), c.expected);
    }
    // Of the four results only the two "required" ones switch the mode on; who decided makes no
    // difference.
    EXPECT_TRUE(FipsModeIsOn(FipsRequiredByClient));
    EXPECT_FALSE(FipsModeIsOn(FipsDisabledByClient));
    EXPECT_TRUE(FipsModeIsOn(FipsRequiredByMasthead));
    EXPECT_FALSE(FipsModeIsOn(FipsNotRequiredByMasthead));
}

NullOr<std::string> s_clientSetting;
NullOr<std::string> ReadClientSettingDouble()
{
    return s_clientSetting;
}

int s_mastheadReads = 0;
// Looks at the first line only. getline drops the line end, so the comparison is with the bare
// header; a file that cannot be opened gives an empty line and so false.
bool MastheadRequiresFipsDouble(const FileLocation& file)
{
    ++s_mastheadReads;
    std::ifstream in(file.LibPath());
    std::string header;
    std::getline(in, header);
    return header == "x-kiv-require-fips-cryptography: 1";
}

TEST(FipsModeDecision, ReadsTheSettingAndTheMastheadThroughTheirReaders)
{
    // Without a reader the decision throws instead of falling back to a default, even when the
    // masthead's answer is passed in.
    SetClientFipsModeSettingReader(nullptr);
    EXPECT_THROW(ClientFipsModeConfiguration(true), ClientFipsModeSettingReaderMissing);
    SetMastheadFipsRequirementReader(nullptr);
    EXPECT_THROW(MastheadRequiresFIPSCryptography(FileLocation("/no/such/masthead")), MastheadFipsReaderMissing);

    SetClientFipsModeSettingReader(&ReadClientSettingDouble);
    SetMastheadFipsRequirementReader(&MastheadRequiresFipsDouble);
    TemporaryDirectory directory;
    const std::string requiring = directory.Path() + "/requiring.aywm";
    const std::string notRequiring = directory.Path() + "/plain.aywm";
    std::ofstream(requiring) << "x-kiv-require-fips-cryptography: 1\n";
    std::ofstream(notRequiring) << "x-kiv-require-fips-cryptography: 0\n";

    s_clientSetting = NullOr<std::string>();
    EXPECT_EQ(ClientFipsModeConfiguration(FileLocation(requiring.c_str())), FipsRequiredByMasthead);
    EXPECT_EQ(ClientFipsModeConfiguration(FileLocation(notRequiring.c_str())), FipsNotRequiredByMasthead);
    // Set back to zero because the two decisions above each had a real file to read. The check
    // below then covers just the missing file and the directory.
    s_mastheadReads = 0;
    EXPECT_EQ(ClientFipsModeConfiguration(FileLocation((directory.Path() + "/missing").c_str())),
              FipsNotRequiredByMasthead);
    EXPECT_EQ(ClientFipsModeConfiguration(FileLocation(directory.Path().c_str())), FipsNotRequiredByMasthead);
    EXPECT_EQ(s_mastheadReads, 0) << "no regular file, nothing read";

    s_clientSetting = std::string("None");
    // The client's setting wins in both directions: "None" overrides a masthead that requires
    // FIPS, and "Required" below overrides one that does not.
    EXPECT_EQ(ClientFipsModeConfiguration(FileLocation(requiring.c_str())), FipsDisabledByClient);
    s_clientSetting = std::string("Required");
    EXPECT_EQ(ClientFipsModeConfiguration(false), FipsRequiredByClient);

    // The readers are shared by the whole process. The next test relies on the real settings
    // reader being installed again.
    SetClientFipsModeSettingReader(&ReadClientFipsModeSetting);
    SetMastheadFipsRequirementReader(nullptr);
}

TEST(FipsModeDecision, TheClientSettingComesFromTheClientSettingsStore)
{
    TemporaryDirectory root;
    // Moves the settings store under the temporary directory, so the test neither reads nor
    // changes the machine's own settings.
    ScopedEnvironmentVariable kivRoot("KIV_ROOT", root.Path());
    ASSERT_EQ(system(("mkdir -p '" + root.Path() + "/var/opt/KIVRelay'").c_str()), 0);
    const std::string settingsFile = root.Path() + "/var/opt/KIVRelay/kivrelay.config";
    // Each call uses another name for the new file and then renames it over the settings file. The
    // stream is closed before the rename, so a reader finds the complete content.
    const auto store = [&](const std::string& content, const std::string& name) {
        const std::string written = root.Path() + "/var/opt/KIVRelay/" + name;
        std::ofstream(written) << content;
        ASSERT_EQ(std::rename(written.c_str(), settingsFile.c_str()), 0); // a new file, as an editor writes it
    };
    const std::string section = "[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_KIVClient_Cryptography_FipsMode]\n";

    // A settings file that exists but has no such section gives null, the same as no setting.
    store("", "empty");
    EXPECT_TRUE(ReadClientFipsModeSetting().IsNull());
    EXPECT_EQ(ClientFipsModeConfiguration(true), FipsRequiredByMasthead) << "the installed reader, no setting";

    store(section + "value = NONE\n", "none");
    ASSERT_FALSE(ReadClientFipsModeSetting().IsNull());
    // The reader returns the text as written, without the blanks around it; ignoring case is left
    // to the decision.
    EXPECT_EQ(ReadClientFipsModeSetting().Value(), "NONE");
    EXPECT_EQ(ClientFipsModeConfiguration(true), FipsDisabledByClient);

    // The second change is seen within the same process, so an earlier answer must not be kept
    // after the file is replaced.
    store(section + "value = required\n", "required");
    EXPECT_EQ(ClientFipsModeConfiguration(false), FipsRequiredByClient);
}

} // namespace
