// Nothing in this program registers a copier: the process-wide list stays empty.
#include <gtest/gtest.h>

#include <string>

#include "core/CaughtException.h"

namespace {

class CertificateRevoked : public DebuggableException {};

// Throws the argument and copies it inside the catch-all, since CopyCurrentException works on the
// exception being handled at that moment.
template <class E>
AutoPtr<CaughtException> CopyOfThrown(const E& exception)
{
    try {
        throw exception;
    } catch (...) {
        return CopyCurrentException();
    }
}

}  // namespace

TEST(CaughtExceptionEmptyList, EveryExceptionBecomesExceptionCannotBeCopied)
{
    AutoPtr<CaughtException> copy = CopyOfThrown(CertificateRevoked());
    ASSERT_FALSE(copy.IsNull());
    EXPECT_STREQ(copy->what(), "ExceptionCannotBeCopied");
    // uwhat() returns a range, so the string is built from its size instead of a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy->uwhat().begin()), copy->uwhat().SizeInUnits()),
              "ExceptionCannotBeCopied");
    EXPECT_THROW(copy->ThrowACopy(), ExceptionCannotBeCopied);

    // A thrown int, which is no exception class, ends up as the same substitute.
    EXPECT_STREQ(CopyOfThrown(42)->what(), "ExceptionCannotBeCopied");
}

TEST(CaughtExceptionEmptyList, ConsumeAndThrowACopyOfNothingReturns)
{
    EXPECT_NO_THROW(ConsumeAndThrowACopy(AutoPtr<CaughtException>()));
    // Unlike the null pointer above, a held copy is thrown.
    EXPECT_THROW(ConsumeAndThrowACopy(CopyOfThrown(CertificateRevoked())), ExceptionCannotBeCopied);
}
