/*
 * Pins down what a copy of a caught exception turns into when it is thrown again. CopyOfThrown
 * throws a value and copies it while it is being handled; the tests then read the copy's text and
 * call ThrowACopy. A registered type comes back as itself, an unregistered standard exception
 * comes back as CopiedStdException with its text, and anything else becomes
 * ExceptionCannotBeCopied. Registrations are shared by the whole process, so a test that needs a
 * type unregistered must use one that no other test registers.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "text/CopiedStdException.h"

class CertificateRevoked : public DebuggableException {};
class StopRequest : public DebuggableException, public NonDumpableException {};
class PKCS7SignatureVerifyFailed : public DebuggableException {};
class ChainSignatureVerifyFailed : public PKCS7SignatureVerifyFailed {};
class GatherFinishedEarly : public NonDumpableException {};
class UnexpectedHTTPResponse : public ExceptionPL {
public:
    explicit UnexpectedHTTPResponse(const UStringRef<UTF8>& message) : ExceptionPL(message) {}
};

namespace {

// Registers during static initialization, so the tests that copy this type make no registration
// call of their own.
const ExceptionCopierRegistration<PKCS7SignatureVerifyFailed> registerAtStart;

// The length is passed explicitly, so the view needs no terminating zero.
std::string Text(const UStringRef<UTF8>& view)
{
    return std::string(reinterpret_cast<const char*>(view.begin()), view.SizeInUnits());
}

// The throw creates an object of the static type E, and CopyCurrentException has to run inside the
// handler, while that object is still the current exception.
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

TEST(CaughtExceptionCopies, UnregisteredStdExceptionBecomesACopiedStdExceptionWithItsText)
{
    AutoPtr<CaughtException> copy = CopyOfThrown(CertificateRevoked());
    EXPECT_EQ(Text(copy->uwhat()), "CertificateRevoked");
    EXPECT_STREQ(copy->what(), "CertificateRevoked");

    bool byExceptionPL = false;
    try {
        // The inner handler would catch a copy that kept its own type. A CopiedStdException passes
        // it by and reaches the outer ExceptionPL handler.
        try {
            copy->ThrowACopy();
        } catch (const CertificateRevoked&) {
            ADD_FAILURE() << "the copy is not a CertificateRevoked";
        }
    } catch (const ExceptionPL& thrown) {
        byExceptionPL = true;
        EXPECT_NE(dynamic_cast<const CopiedStdException*>(&thrown), nullptr);
        EXPECT_EQ(Text(thrown.uwhat()), "CertificateRevoked");
    }
    EXPECT_TRUE(byExceptionPL);

    EXPECT_EQ(Text(CopyOfThrown(std::runtime_error("disk full"))->uwhat()), "disk full");
}

TEST(CaughtExceptionCopies, RegisteredTypeIsThrownAgainWithItsOwnType)
{
    RegisterExceptionCopier<StopRequest>();
    RegisterExceptionCopier<StopRequest>();  // once per type
    AutoPtr<CaughtException> copy = CopyOfThrown(StopRequest());
    EXPECT_STREQ(copy->what(), "StopRequest");
    EXPECT_THROW(copy->ThrowACopy(), StopRequest);
    // Catching by the second base shows that the whole object was copied, not just its
    // DebuggableException part.
    bool byMarker = false;
    try {
        copy->ThrowACopy();
    } catch (const NonDumpableException&) {
        byMarker = true;
    }
    EXPECT_TRUE(byMarker);
}

// ChainSignatureVerifyFailed has no copier of its own, so the one registered for its base takes
// the copy. The derived part is lost, and what() names the base.
TEST(CaughtExceptionCopies, DerivedObjectOfARegisteredTypeIsCopiedAsThatType)
{
    AutoPtr<CaughtException> copy = CopyOfThrown(ChainSignatureVerifyFailed());
    EXPECT_STREQ(copy->what(), "PKCS7SignatureVerifyFailed");
    EXPECT_THROW(copy->ThrowACopy(), PKCS7SignatureVerifyFailed);
    try {
        copy->ThrowACopy();
    } catch (const ChainSignatureVerifyFailed&) {
        ADD_FAILURE() << "sliced to the registered type";
    } catch (const PKCS7SignatureVerifyFailed&) {
    }
}

TEST(CaughtExceptionCopies, MessageExceptionsKeepTheirMessage)
{
    RegisterExceptionCopier<UnexpectedHTTPResponse>();
    AutoPtr<CaughtException> copy = CopyOfThrown(UnexpectedHTTPResponse(U8("Unexpected HTTP response: 503")));
    EXPECT_EQ(Text(copy->uwhat()), "Unexpected HTTP response: 503");
    try {
        copy->ThrowACopy();
    } catch (const UnexpectedHTTPResponse& thrown) {
        EXPECT_EQ(Text(thrown.uwhat()), "Unexpected HTTP response: 503");
    }
}

// GatherFinishedEarly shares the NonDumpableException base with the registered StopRequest, yet
// that common marker must not make StopRequest's copier accept it. An int has no text to keep
// either, so both end as ExceptionCannotBeCopied.
TEST(CaughtExceptionCopies, WhatIsNotAStdExceptionCannotBeCopied)
{
    RegisterExceptionCopier<StopRequest>();
    EXPECT_STREQ(CopyOfThrown(GatherFinishedEarly())->what(), "ExceptionCannotBeCopied");
    EXPECT_STREQ(CopyOfThrown(7)->what(), "ExceptionCannotBeCopied");
    EXPECT_THROW(CopyOfThrown(7)->ThrowACopy(), ExceptionCannotBeCopied);
}

// ThrowACopy leaves the held copy intact, so a second call throws the same text again.
TEST(CaughtExceptionCopies, ThrowACopyTwiceThrowsTwoEqualExceptions)
{
    AutoPtr<CaughtException> copy = CopyOfThrown(std::runtime_error("twice"));
    std::string first;
    std::string second;
    try {
        copy->ThrowACopy();
    } catch (const ExceptionPL& e) {
        first = Text(e.uwhat());
    }
    try {
        copy->ThrowACopy();
    } catch (const ExceptionPL& e) {
        second = Text(e.uwhat());
    }
    EXPECT_EQ(first, "twice");
    EXPECT_EQ(second, first);
}

TEST(CaughtExceptionCopies, ConsumeAndThrowACopyThrowsAndFreesTheCopy)
{
    RegisterExceptionCopier<StopRequest>();
    // With a null pointer there is nothing to throw, and the call simply returns.
    EXPECT_NO_THROW(ConsumeAndThrowACopy(AutoPtr<CaughtException>()));
    EXPECT_THROW(ConsumeAndThrowACopy(CopyOfThrown(StopRequest())), StopRequest);
}
