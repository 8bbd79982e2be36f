#pragma once
// The credential check of manual requests (manual key exchange, manual client-certificate update): HTTP Basic
// with the fixed user name "tovek" and either the configured password or one of the one-time passwords of a
// file, each consumed by its first use. Each plug-in class names its setting, its password-file key and its
// one-time password file (PlugIn::PasswordNames()).
//
// Passwords are compared in constant time and never logged; the one-time password file is replaced whole
// (temporary file beside it, synced, renamed) and never logged either.

#include <string>

#include "core/NullOr.h"
#include "http/server/HTTPHeaders.h"
#include "platform/FileLocation.h"
#include "platform/Mutex.h"

// The result of a credential check. (plugins/ClientCertUpdatePlugIn.h holds a copy of this check under the
// name PasswordProtectedError; this one has its own name so that the two never meet in one program.)
namespace PasswordCheckResult {
enum Value { NotAllowed = 0, InvalidCredentials = 1, Accepted = 2 };
}

struct PasswordProtectedNames {
    const char* setting;      // of component "KIVRelay", section "Comm"
    const char* passwordKey;  // in the relay's password file
    const char* oneTimeFile;  // in the storage directory
};

class PasswordProtectedRequestCore {
public:
    static const char* const cUserName;  // "tovek"

    PasswordProtectedRequestCore(const PasswordProtectedNames& names, NullOr<std::string> fixedPassword,
                                 FileLocation oneTimePasswordFile);
    ~PasswordProtectedRequestCore();

    PasswordCheckResult::Value VerifyCredentials(const HTTPHeaders& headers);
    // The password, looked up afresh: the fixed one, else the setting, else the relay's password file. A clear
    // text found in the relay's settings is moved, obfuscated, into the password file on the way.
    NullOr<std::string> Password() const;
    const FileLocation& OneTimePasswordFile() const { return m_oneTimeFile; }

private:
    // True when the password stood in the file; the file then no longer holds it.
    bool ConsumeOneTimePassword(const std::string& password);

    PasswordProtectedNames m_names;
    NullOr<std::string> m_fixedPassword;
    UnixPlatform::Mutex m_lock;
    FileLocation m_oneTimeFile;
};

template <class PlugIn>
class PasswordProtectedRequestHelper : public PasswordProtectedRequestCore {
public:
    PasswordProtectedRequestHelper(NullOr<std::string> fixedPassword, FileLocation oneTimePasswordFile)
        : PasswordProtectedRequestCore(PlugIn::PasswordNames(), std::move(fixedPassword),
                                       std::move(oneTimePasswordFile))
    {
    }
};
