/*
 * Adapts the BIO-based readers and writers of the crypto layer to strings and private-key files. A
 * string writer hands WrittenText a lambda, which gets a BIO whose output is gathered in a
 * std::string; a string reader opens a BIO on the given text and passes it to the matching parser.
 * The stack writers all end in PEMWriteX509Stack, which takes the per-certificate writer as a
 * function pointer. An exception from a writer passes through WrittenText, so no partial text is
 * returned.
 */
#include "trust/PEMStrings.h"

#include "core/StringReceiver.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/OpenSSLInitialization.h"
#include "crypto/StreamBIO.h"
#include "platform/FileWriting.h"
#include "platform/TemporaryFiles.h"
#include "text/Local8Bit.h"

#include <functional>

namespace {

// The text the writer puts into a BIO.
std::string WrittenText(const std::function<void(BIO*)>& write)
{
    std::string text;
    StringReceiver receiver(text);
    AutoBIO bio = NewWritingBIO(receiver);
    write(bio);
    return text;
}

AutoBIO ReadingBIO(ConstData text)
{
    CheckOpenSSLInitialized();
    return NewBIO(text);
}

} // namespace

std::string WritePrivateKeyString(EVP_PKEY* key)
{
    return WrittenText([&](BIO* bio) { WritePrivateKey(bio, key, nullptr, UStringRef<UTF8>()); });
}

AutoEVP_PKEY ReadPrivateKeyString(ConstData text)
{
    AutoBIO bio = NewBIO(text);
    return ReadPrivateKey(bio, ConstData());
}

// Tries two encodings of the password in turn. Whatever goes wrong in the first attempt is
// dropped, so the exception a caller sees comes from the second.
AutoEVP_PKEY ReadEVP_PKEY(const FileLocation& file, const UStringRef<UTF8>& password)
{
    CheckOpenSSLInitialized();
    try {
        AutoBIO bio = NewFileReadBIO(file);
        return ReadPrivateKey(bio, password);
    } catch (...) {
        // A key encrypted under the local 8-bit bytes of a non-ASCII password.
    }
    const auto local = MakeLocalString(password);
    // A new BIO, so that the second attempt starts again at the beginning of the file.
    AutoBIO bio = NewFileReadBIO(file);
    return ReadPrivateKey(bio, ConstData(local.begin(), local.SizeInUnits()));
}

void WritePrivateKey(EVP_PKEY* key, const FileLocation& file, const UStringRef<UTF8>& password)
{
    CheckOpenSSLInitialized();
    // The encrypted text is complete before the file system is touched, so a failing encryption
    // leaves the old file as it was.
    const std::string pem =
        WrittenText([&](BIO* bio) { WritePrivateKey(bio, key, KIV_CRYPTO(EVP_aes_256_cbc)(), password); });
    TemporaryFile temporary(file); // owner-only from its creation
    {
        // This inner scope destroys the writer before the commit below moves the file into place.
        FileWriter writer(temporary.Path(), 0);
        writer << ConstData(pem.data(), pem.size());
    }
    temporary.CommitReplacing(file);
}

std::string PEMWritePublicKeyString(EVP_PKEY* key)
{
    CheckOpenSSLInitialized();
    return WrittenText([&](BIO* bio) { PEMWritePublicKey(bio, key); });
}

AutoEVP_PKEY PEMReadPublicKeyString(ConstData text)
{
    AutoBIO bio = ReadingBIO(text);
    return PEMReadPublicKey(bio);
}

std::string PEMWriteX509String(X509* certificate)
{
    CheckOpenSSLInitialized();
    return WrittenText([&](BIO* bio) { PEMWriteX509(bio, certificate); });
}

std::string PEMWriteX509WithTextString(X509* certificate)
{
    CheckOpenSSLInitialized();
    return WrittenText([&](BIO* bio) { PEMWriteX509WithText(bio, certificate); });
}

void PEMWriteX509Stack(BIO* bio, STACK_OF(X509) * certificates, X509Writer writer, X509StackRange range)
{
    const int count = X509Count(certificates);
    // With three certificates, {-1, -1} becomes 0 to 3 and writes all, {1, 9} becomes 1 to 3 and
    // writes the last two, and {2, 1} or {5, -1} writes none because the loop does not start.
    const int first = range.first < 0 ? 0 : range.first;
    const int end = range.second < 0 || range.second > count ? count : range.second;
    for (int i = first; i < end; ++i) {
        writer(bio, X509At(certificates, i));
        bio << ConstData("\n");
    }
}

std::string PEMWriteX509StackString(STACK_OF(X509) * certificates, X509Writer writer, X509StackRange range)
{
    CheckOpenSSLInitialized();
    return WrittenText([&](BIO* bio) { PEMWriteX509Stack(bio, certificates, writer, range); });
}

std::string PEMWriteX509StackString(STACK_OF(X509) * certificates, X509StackRange range)
{
    return PEMWriteX509StackString(certificates, &PEMWriteX509, range);
}

std::string PEMWriteX509WithTextString(STACK_OF(X509) * certificates, X509StackRange range)
{
    return PEMWriteX509StackString(certificates, &PEMWriteX509WithText, range);
}

AutoX509Stack PEMReadMultipleX509FromString(ConstData text)
{
    AutoBIO bio = ReadingBIO(text);
    return PEMReadOneOrMoreX509(bio);
}

AutoX509 PEMReadX509String(ConstData text)
{
    AutoBIO bio = ReadingBIO(text);
    return PEMReadX509(bio);
}

std::string PEMWriteX509_REQString(X509_REQ* request)
{
    CheckOpenSSLInitialized();
    return WrittenText([&](BIO* bio) {
        // OpenSSL reports failure by its return value, so it is turned into an exception here.
        if (KIV_CRYPTO(PEM_write_bio_X509_REQ)(bio, request) <= 0)
            throw PEMWriteX509_REQ_Failed();
    });
}

AutoX509_REQ PEMReadX509_REQString(ConstData text)
{
    AutoBIO bio = ReadingBIO(text);
    return PEMReadX509_REQ(bio);
}
