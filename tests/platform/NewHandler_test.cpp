/*
 * Calls the installed new-handler directly instead of using up memory, expects a MemoryFullError
 * that is also a std::bad_alloc, and then puts the previous handler back.
 */
#include <gtest/gtest.h>

#include <new>

#include "platform/NewHandler.h"

TEST(NewHandler, ExhaustedMemoryRaisesMemoryFullError)
{
    const std::new_handler previous = std::get_new_handler();
    SetNewHandler();
    const std::new_handler handler = std::get_new_handler();
    ASSERT_NE(handler, nullptr);
    try {
        handler();
        // Returning would make operator new try again.
        FAIL() << "the handler returned";
    } catch (const MemoryFullError& error) {
        EXPECT_EQ(error.Size(), 0u);
        const std::bad_alloc& asBadAlloc = error;
        static_cast<void>(asBadAlloc);
    }
    std::set_new_handler(previous);
}
