// The site formats' byte views of text and the secrets code's copies of them are one BytesOf: a translation
// unit may use both.

#include <gtest/gtest.h>

#include <string>

#include "site/SiteText.h"
#include "trust/Utf8Bytes.h"

TEST(SiteText, BytesOfViewsTheTextItself)
{
    const std::string bytes = "sha1=\xc3\xa9";
    const AutoUString<UTF8> text = UTF8FromBytes(bytes);
    const ConstData view = BytesOf(text.Ref());
    EXPECT_EQ(view.begin(), text.Ref().begin());
    EXPECT_EQ(MakeString(view), bytes);
    EXPECT_EQ(MakeString(BytesOf(Utf8Ref(bytes))), bytes);
    EXPECT_EQ(BytesOf(bytes).begin(), reinterpret_cast<const unsigned char*>(bytes.data()));
}
