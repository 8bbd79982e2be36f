#include <gtest/gtest.h>

#include <string>

#include "core/DebuggableException.h"
#include "text/UStringRef.h"

class StopRequest : public DebuggableException, public NonDumpableException {};
class EpochReset : public NonDumpableException {};
class GatherFinishedEarly : public NonDumpableException {};
class WriteClientError : public NonDumpableException {};
class SocketAddrInUse : public NonDumpableDebuggableException {};

class TextHeaderDecoder {
public:
    class UnknownTransferEncodingTag : public DebuggableException {};
};

namespace UnixPlatform {
class FileNotFound : public DebuggableException {};
}

template <class T>
class CaughtCopyOf : public DebuggableException {};

namespace {

std::string ViewText(const UStringRef<UTF8>& view)
{
    return std::string(reinterpret_cast<const char*>(view.begin()), view.SizeInUnits());
}

template <class E>
std::string WhatOfThrown()
{
    try {
        throw E();
    } catch (const std::exception& caught) {
        return caught.what();
    }
}

}  // namespace

TEST(ExceptionBases, WhatIsTheQualifiedNameOfTheDynamicClass)
{
    EXPECT_EQ(WhatOfThrown<StopRequest>(), "StopRequest");
    EXPECT_EQ(WhatOfThrown<TextHeaderDecoder::UnknownTransferEncodingTag>(),
              "TextHeaderDecoder::UnknownTransferEncodingTag");
    EXPECT_EQ(WhatOfThrown<UnixPlatform::FileNotFound>(), "UnixPlatform::FileNotFound");
    EXPECT_EQ(WhatOfThrown<CaughtCopyOf<std::exception>>(), "CaughtCopyOf<std::exception>");
    EXPECT_EQ(WhatOfThrown<SocketAddrInUse>(), "SocketAddrInUse");
    EXPECT_EQ(WhatOfThrown<DebuggableException>(), "DebuggableException");
}

TEST(ExceptionBases, UwhatIsAViewOfTheSameBytes)
{
    try {
        throw StopRequest();
    } catch (const DebuggableException& caught) {
        const UStringRef<UTF8> name = caught.uwhat();
        EXPECT_EQ(ViewText(name), "StopRequest");
        EXPECT_EQ(reinterpret_cast<const char*>(name.begin()), caught.what());
    }
}

TEST(ExceptionBases, NameIsCachedPerTypeAndOutlivesTheObject)
{
    const char* first = nullptr;
    {
        StopRequest a;
        first = a.what();
    }
    StopRequest b;
    EXPECT_EQ(b.what(), first);  // the same cached text, still valid after the first object is gone
    EXPECT_STREQ(first, "StopRequest");
    EXPECT_NE(static_cast<const void*>(SocketAddrInUse().what()), static_cast<const void*>(first));
}

TEST(ExceptionBases, NonDumpableMarkerIsCaughtByItsOwnHandlerOnly)
{
    bool byMarker = false;
    try {
        throw StopRequest();
    } catch (const NonDumpableException&) {
        byMarker = true;
    }
    EXPECT_TRUE(byMarker);

    bool byBase = false;
    try {
        throw StopRequest();
    } catch (const DebuggableException&) {
        byBase = true;
    }
    EXPECT_TRUE(byBase);

    // The marker alone is not a std::exception.
    auto caughtAsStd = [](auto thrower) {
        try {
            try {
                thrower();
            } catch (const std::exception&) {
                return true;
            }
        } catch (const NonDumpableException&) {
        }
        return false;
    };
    EXPECT_FALSE(caughtAsStd([] { throw EpochReset(); }));
    EXPECT_FALSE(caughtAsStd([] { throw GatherFinishedEarly(); }));
    EXPECT_FALSE(caughtAsStd([] { throw WriteClientError(); }));
    EXPECT_TRUE(caughtAsStd([] { throw SocketAddrInUse(); }));
}
