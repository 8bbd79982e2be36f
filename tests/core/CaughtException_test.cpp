// Copiers registered one by one, without the std::exception last resort (that one needs text/).
#include <gtest/gtest.h>

#include "core/CaughtException.h"

namespace {

class Base : public DebuggableException {};
class Derived : public Base {};
class Unrelated : public DebuggableException {};

AutoPtr<CaughtException> CopyOfThrown(const Derived& exception)
{
    try {
        throw exception;
    } catch (...) {
        return CopyCurrentException();
    }
}

// Which handler the thrown copy reaches: "Derived" or "Base".
std::string CaughtAs(const CaughtException& copy)
{
    try {
        copy.ThrowACopy();
    } catch (const Derived&) {
        return "Derived";
    } catch (const Base&) {
        return "Base";
    }
    return "nothing";
}

}  // namespace

TEST(CaughtExceptionList, LaterCopiersAreTriedFirstAndDuplicatesAreIgnored)
{
    RegisterExceptionCopierFunction(&CopyCurrentException<Derived>);
    RegisterExceptionCopierFunction(&CopyCurrentException<Unrelated>);
    {
        AutoPtr<CaughtException> copy = CopyOfThrown(Derived());
        EXPECT_EQ(CaughtAs(*copy), "Derived");  // Unrelated's copier let the exception out: skipped
    }

    RegisterExceptionCopierFunction(&CopyCurrentException<Base>);
    // Registering Derived again must not move it after Base.
    RegisterExceptionCopierFunction(&CopyCurrentException<Derived>);
    AutoPtr<CaughtException> copy = CopyOfThrown(Derived());
    EXPECT_EQ(CaughtAs(*copy), "Base");  // sliced to the most recently registered matching type
    EXPECT_STREQ(copy->what(), "(anonymous namespace)::Base");
}

TEST(CaughtExceptionList, ACopyMadeWithoutAnExceptionInFlightIsThrownLikeACaughtOne)
{
    CaughtExceptionOfType<Unrelated> stored{Unrelated()};
    EXPECT_THROW(stored.ThrowACopy(), Unrelated);
    EXPECT_THROW(stored.ThrowACopy(), Unrelated);  // the held copy is unchanged
}
