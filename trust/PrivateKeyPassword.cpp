// The private-key file operations of OpenSSLUtility.

#include "trust/OpenSSLUtility.h"

#include "crypto/OpenSSLInitialization.h"
#include "trust/PEMStrings.h"

bool OpenSSLUtility::IsValidPrivateKeyPassword(const FileLocation& file, const UStringRef<UTF8>& password)
{
    // A wrong password normally surfaces as an exception from ReadEVP_PKEY, not as false.
    return static_cast<bool>(ReadEVP_PKEY(file, password));
}

// Turns every exception into false, so an unreadable file and a wrong password look the same to
// the caller.
bool OpenSSLUtility::TryIsValidPrivateKeyPassword(const FileLocation& file, const UStringRef<UTF8>& password)
{
    try {
        return IsValidPrivateKeyPassword(file, password);
    } catch (...) {
        return false;
    }
}

void OpenSSLUtility::ChangePrivateKeyPassword(const FileLocation& file, const UStringRef<UTF8>& oldPassword,
                                              const UStringRef<UTF8>& newPassword)
{
    CheckOpenSSLInitialized();
    // Reading comes first: a wrong old password throws before the file is replaced.
    AutoEVP_PKEY key = ReadEVP_PKEY(file, oldPassword);
    WritePrivateKey(key, file, newPassword);
}
