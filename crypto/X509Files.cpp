#include "crypto/X509Files.h"

#include "crypto/AutoBIO.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/OpenSSLInitialization.h"

AutoX509 ReadX509File(const FileLocation& location)
{
    CheckOpenSSLInitialized();
    AutoBIO bio = NewFileReadBIO(location);
    return PEMReadX509(bio);
}

AutoX509Stack ReadMultipleX509FromFile(const FileLocation& location)
{
    CheckOpenSSLInitialized();
    AutoBIO bio = NewFileReadBIO(location);
    return PEMReadOneOrMoreX509(bio);
}

AutoX509Stack ReadX509FilesIntoStack(const std::set<FileLocation>& locations)
{
    AutoX509Stack stack = CreateX509Stack();
    for (const FileLocation& location : locations) {
        AutoX509 certificate = ReadX509File(location);
        PushX509(stack, certificate);
    }
    return stack;
}

AutoX509 ReadX509String(const std::string& pem)
{
    CheckOpenSSLInitialized();
    AutoBIO bio = NewBIO(ConstData(pem.data(), pem.size()));
    return PEMReadX509(bio);
}

AutoX509 ReadX509UString(const UStringRef<UTF8>& pem)
{
    CheckOpenSSLInitialized();
    AutoBIO bio = NewBIO(ConstData(pem.begin(), pem.SizeInBytes()));
    return PEMReadX509(bio);
}

bool IsValidX509File(const FileLocation& location)
{
    try {
        ReadX509File(location);
        return true;
    } catch (...) {
        if (IsOpenSSLInitialized())
            KIV_CRYPTO(ERR_clear_error)();
        return false;
    }
}

void PEMWriteX509File(X509* certificate, const FileLocation& location)
{
    AutoBIO bio = NewFileWriteBIO(location);
    PEMWriteX509(bio, certificate);
}

void PEMWriteX509StackFile(STACK_OF(X509)* stack, const FileLocation& location)
{
    AutoBIO bio = NewFileWriteBIO(location);
    const int count = X509Count(stack);
    for (int i = 0; i < count; ++i) {
        PEMWriteX509(bio, X509At(stack, i));
        KIV_CRYPTO(BIO_write)(bio, "\n", 1);
    }
}
