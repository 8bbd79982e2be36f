#pragma once
// HTTP Basic credentials: a user name and a password, the password wiped from memory when released.

#include <string>

#include "core/NullOr.h"
#include "text/UStringRef.h"

class BasicAuthCredentials {
public:
    BasicAuthCredentials(std::string user, std::string password)
        : m_user(std::move(user)), m_password(std::move(password))
    {
    }
    BasicAuthCredentials(const BasicAuthCredentials& other) = default;
    BasicAuthCredentials& operator=(const BasicAuthCredentials& other);
    ~BasicAuthCredentials();

    const std::string& User() const { return m_user; }
    const std::string& Password() const { return m_password; }

private:
    std::string m_user;
    std::string m_password;
};

// The Base64 text after "Basic " decoded (bytes outside the alphabet skipped) and split at its first ":";
// none when the decoded text holds no ":".
NullOr<BasicAuthCredentials> ParseBasicAuth(const UStringRef<UTF8>& credentials);

// Equality of two byte strings in time that depends only on their lengths.
bool ConstantTimeEqual(const std::string& a, const std::string& b);

// Overwrites the bytes of the text (kept from being optimised away).
void WipeText(std::string& text);
