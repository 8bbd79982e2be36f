// ExceptionPL under a UTF-8 locale: local 8-bit text is UTF-8.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "text/ExceptionPL.h"

namespace Relay {
class NoMoreItemsException : public ExceptionPL {
public:
    NoMoreItemsException() : ExceptionPL(U8("A ListPL iterator walked off the end of the list.")) {}
};
class EmptyMessage : public ExceptionPL {
public:
    EmptyMessage() : ExceptionPL(U8("")) {}
};
class URLParameterNotFound : public NonDumpableExceptionPL {
public:
    URLParameterNotFound() : NonDumpableExceptionPL(U8("URL parameter not found")) {}
};
}  // namespace Relay

namespace {

std::string Text(const UStringRef<UTF8>& view)
{
    return std::string(reinterpret_cast<const char*>(view.begin()), view.SizeInUnits());
}

const std::string nonAscii = "Fehler \xC3\xBC\xE2\x82\xAC \xF0\x9F\x98\x80";  // ü, €, an emoji

}  // namespace

TEST(ExceptionPLUTF8Locale, MessageIsGivenInUTF8AndInTheLocalEncoding)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(nonAscii.data());
    ExceptionPL e(UStringRef<UTF8>(bytes, bytes + nonAscii.size()));
    EXPECT_EQ(Text(e.uwhat()), nonAscii);
    EXPECT_EQ(std::string(e.what()), nonAscii);

    ExceptionPL fromChars(nonAscii.c_str());
    EXPECT_EQ(Text(fromChars.uwhat()), nonAscii);
    ExceptionPL fromString(nonAscii);
    EXPECT_EQ(std::string(fromString.what()), nonAscii);

    // On the UTF-8 road local text is copied without validation, malformed bytes included.
    EXPECT_EQ(Text(ExceptionPL("bad \xC3\x28").uwhat()), "bad \xC3\x28");

    Relay::NoMoreItemsException fixed;
    EXPECT_STREQ(fixed.what(), "A ListPL iterator walked off the end of the list.");
}

TEST(ExceptionPLUTF8Locale, EmptyMessageGivesTheClassName)
{
    ExceptionPL plain(U8(""));
    EXPECT_EQ(Text(plain.uwhat()), "ExceptionPL");
    EXPECT_STREQ(plain.what(), "ExceptionPL");
    Relay::EmptyMessage derived;
    EXPECT_EQ(Text(derived.uwhat()), "Relay::EmptyMessage");
    EXPECT_STREQ(derived.what(), "Relay::EmptyMessage");
    EXPECT_STREQ(ExceptionPL(static_cast<const char*>(nullptr)).what(), "ExceptionPL");
}

TEST(ExceptionPLUTF8Locale, WhatIsRebuiltPerCallAndCopiesBuildTheirOwn)
{
    Relay::NoMoreItemsException original;
    const std::string first = original.what();
    const char* pointer = original.what();
    EXPECT_EQ(first, pointer);

    Relay::NoMoreItemsException copy(original);
    EXPECT_EQ(Text(copy.uwhat()), Text(original.uwhat()));
    EXPECT_NE(copy.uwhat().begin(), original.uwhat().begin());  // the copy owns its message
    EXPECT_NE(static_cast<const void*>(copy.what()), static_cast<const void*>(pointer));
    EXPECT_EQ(std::string(copy.what()), first);

    ExceptionPL target(U8("old"));
    target = ExceptionPL(U8("new"));
    EXPECT_STREQ(target.what(), "new");
    ExceptionPL& same = target;
    target = same;
    EXPECT_STREQ(target.what(), "new");
}

TEST(ExceptionPLUTF8Locale, LongMessagesAndTheMarker)
{
    const std::string longText(300, 'x');
    ExceptionPL e(longText);
    ExceptionPL copy(e);
    EXPECT_EQ(std::string(copy.what()), longText);

    bool byMarker = false;
    try {
        throw Relay::URLParameterNotFound();
    } catch (const NonDumpableException& marker) {
        byMarker = true;
        EXPECT_STREQ(dynamic_cast<const ExceptionPL&>(marker).what(), "URL parameter not found");
    }
    EXPECT_TRUE(byMarker);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::setlocale(LC_ALL, "C.UTF-8")) {
        fprintf(stderr, "the C.UTF-8 locale is missing\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
