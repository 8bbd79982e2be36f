#pragma once
// The exceptions of a failed certificate-chain verification: one class per verification code 2 to 32 and
// 50 (the X509_V_ERR values, e.g. 10 a certificate has expired, 20 no local issuer, 23 revoked), so that
// callers can catch single failures by type, and X509VerifyGenericError, their base, for every other code.
// Their texts are their class names; the code is in Code().

#include "core/DebuggableException.h"

class X509VerifyGenericError : public DebuggableException {
public:
    explicit X509VerifyGenericError(int code) : m_code(code) {}
    int Code() const { return m_code; }

private:
    int m_code;
};

template <int N>
class X509VerifyError : public X509VerifyGenericError {
    static_assert((N >= 2 && N <= 32) || N == 50, "no verification class for this code");

public:
    X509VerifyError() : X509VerifyGenericError(N) {}
};

// Throws the class of the code: X509VerifyError<N> for 2 to 32 and 50, X509VerifyGenericError otherwise.
[[noreturn]] void ThrowX509VerifyError(int code);
