#include <gtest/gtest.h>

#include <string>

#include "core/CaughtException.h"
#include "text/ICUResult.h"

namespace {

TEST(ICUResult, SuccessWarningAndFailure)
{
    EXPECT_TRUE(ICUResult("ucnv_open").IsSuccess());
    const ICUResult warning(U_STRING_NOT_TERMINATED_WARNING, "ucnv_fromUChars");
    EXPECT_TRUE(warning.IsSuccess());
    EXPECT_EQ(std::string(warning.what()),
              "UErrorCode=4294967172 [U_STRING_NOT_TERMINATED_WARNING] in ucnv_fromUChars");
    const ICUResult failure(U_INVALID_CHAR_FOUND, "ucnv_fromUChars");
    EXPECT_FALSE(failure.IsSuccess());
    EXPECT_EQ(failure.ErrorName(), "U_INVALID_CHAR_FOUND");
    EXPECT_EQ(std::string(failure.what()), "UErrorCode=10 [U_INVALID_CHAR_FOUND] in ucnv_fromUChars");
    EXPECT_EQ(std::string(ICUResult(U_BUFFER_OVERFLOW_ERROR, nullptr).what()),
              "UErrorCode=15 [U_BUFFER_OVERFLOW_ERROR]");
}

TEST(ICUResult, WhatIsStableAndCopied)
{
    const ICUResult failure(U_ILLEGAL_CHAR_FOUND, "ucnv_toUChars");
    const std::string first = failure.what();
    EXPECT_EQ(first, failure.what());
    const ICUResult copy(failure);
    EXPECT_EQ(first, copy.what());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.uwhat().begin()), copy.uwhat().SizeInUnits()), first);
}

TEST(CharacterSetResult, Messages)
{
    const ICUResult failed(U_ILLEGAL_CHAR_FOUND, "ucnv_toUChars");
    EXPECT_EQ(std::string(CharacterSetResult(failed).what()),
              "CharacterSetResult: UErrorCode=12 [U_ILLEGAL_CHAR_FOUND] in ucnv_toUChars");

    const char bytes[] = {'\x0A', '\xFF', '\xC3', '\x28'};
    EXPECT_EQ(CharacterSetResult(failed, bytes, 4).invalidCharacters, "\\x0A\\xFF\\xC3\\x28");
    const char16_t units[] = {0x0041, 0xD800};
    EXPECT_EQ(CharacterSetResult(failed, units, 2).invalidCharacters, "\\x0041\\xD800");
    EXPECT_TRUE(CharacterSetResult(failed, bytes, 0).invalidCharacters.empty());

    const char16_t e9[] = {0x00E9};
    CharacterSetResult withContext(ICUResult(U_INVALID_CHAR_FOUND, "ucnv_fromUChars"), e9, 1);
    EXPECT_EQ(std::string(withContext.what()),
              "CharacterSetResult: UErrorCode=10 [U_INVALID_CHAR_FOUND] in ucnv_fromUChars [\"\\x00E9\"]");
    withContext.context = "FileLineLoop::TranscodeHelper";
    EXPECT_EQ(std::string(withContext.what()).rfind("CharacterSetResult: FileLineLoop::TranscodeHelper: UErrorCode=", 0),
              0u);
    // Through the base's slot, too.
    const ICUResult& asBase = withContext;
    EXPECT_EQ(std::string(asBase.what()), withContext.MakeErrorMessage());
}

TEST(CharacterSetResult, ThrownCaughtAsEitherAndCopiedAcrossHandlers)
{
    const char bytes[] = {'\xC3'};
    const CharacterSetResult result(ICUResult(U_ILLEGAL_CHAR_FOUND, "ucnv_toUChars"), bytes, 1);
    try {
        ThrowCharacterSetResult(result);
    } catch (const ICUResult& caught) {
        EXPECT_EQ(caught.ErrorCode(), U_ILLEGAL_CHAR_FOUND);
    }
    AutoPtr<CaughtException> copy;
    try {
        ThrowCharacterSetResult(result);
    } catch (...) {
        copy = CopyCurrentException();
    }
    try {
        copy->ThrowACopy();
        FAIL();
    } catch (const CharacterSetResult& again) {
        EXPECT_EQ(again.invalidCharacters, "\\xC3");
    }
}

}  // namespace
