/*
 * Takes copies of caught exceptions across threads. The first test registers a type, copies it
 * inside a catch block on one thread, passes the copy through a promise and throws it on a second
 * thread. The second test has four threads registering and copying at the same time, with an
 * atomic counter collecting the mismatches.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "text/CopiedStdException.h"

class CertificateIndirectlyRevoked : public DebuggableException {};
class StopRequest : public DebuggableException, public NonDumpableException {};

namespace {

// A different N gives an unrelated type, so a copy made by another thread's copier would not match
// the handler for K.
template <int N>
class Kind : public DebuggableException {};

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

TEST(CaughtExceptionCopies, ACopyMadeOnOneThreadIsThrownOnAnotherWithItsOwnType)
{
    RegisterExceptionCopier<CertificateIndirectlyRevoked>();
    std::promise<AutoPtr<CaughtException>> handOver;
    std::thread maker([&] {
        try {
            throw CertificateIndirectlyRevoked();
        } catch (...) {
            handOver.set_value(CopyCurrentException());
        }
    });
    // get() blocks until the maker has stored its copy, so the copy is complete before the thrower
    // starts.
    AutoPtr<CaughtException> copy = handOver.get_future().get();
    maker.join();

    std::string caughtAs;
    std::thread thrower([&] {
        try {
            ConsumeAndThrowACopy(std::move(copy));
        } catch (const CertificateIndirectlyRevoked& e) {
            caughtAs = e.what();
        }
    });
    thrower.join();
    EXPECT_EQ(caughtAs, "CertificateIndirectlyRevoked");
}

// Registrations and copies on many threads at once: each copy is made by the right copier.
TEST(CaughtExceptionCopies, RegistrationAndCopyingOnManyThreads)
{
    std::atomic<int> wrong{0};
    auto work = [&wrong](auto kind) {
        using K = decltype(kind);
        // Registering again in each round keeps registrations running while other threads copy;
        // four threads make 800 copies in all.
        for (int i = 0; i < 200; ++i) {
            RegisterExceptionCopier<K>();
            AutoPtr<CaughtException> copy = CopyOfThrown(K());
            try {
                copy->ThrowACopy();
            } catch (const K&) {
                continue;
            } catch (...) {
            }
            // Reached when ThrowACopy returns or throws something other than K, because the
            // matching handler continues the loop.
            ++wrong;
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(work, Kind<1>());
    threads.emplace_back(work, Kind<2>());
    threads.emplace_back(work, Kind<3>());
    threads.emplace_back(work, StopRequest());
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
