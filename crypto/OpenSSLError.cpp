/*
 * Turns the calling thread's OpenSSL error queue into exception text the first time the text is
 * asked for. what() drains the queue through NextQueuedError() and caches the result, and uwhat()
 * converts what what() returns. Because reading removes the errors, the text has to be requested
 * on the thread whose call failed, before other code there takes or clears them.
 */
#include "crypto/OpenSSLError.h"

#include "crypto/CryptoFunctions.h"
#include "text/Local8Bit.h"

#include <cstdio>

namespace {

// The next code of the thread's error queue, 0 when it is empty or the library is not loaded.
unsigned long NextQueuedError()
{
    if (g_cryptoFunctionPointers[CryptoFunctionIndex::Index_ERR_get_error] == nullptr)
        return 0;
    return KIV_CRYPTO(ERR_get_error)();
}

} // namespace

std::string reasonErrorString(unsigned long code)
{
    const char* reason = nullptr;
    // Tested first so that a text can be produced even when the library's functions are not
    // loaded.
    if (g_cryptoFunctionPointers[CryptoFunctionIndex::Index_ERR_reason_error_string] != nullptr)
        reason = KIV_CRYPTO(ERR_reason_error_string)(code);
    if (reason != nullptr)
        return reason;
    char text[80];
    std::snprintf(text, sizeof text, "Error reason string is null, code = %lu.\n", code);
    return text;
}

const char* OpenSSLError::what() const noexcept
{
    if (!m_text.empty())
        return m_text.c_str();
    try {
        unsigned long code = NextQueuedError();
        if (code == 0) {
            m_text = DebuggableException::what();
        } else {
            // Oldest error first: reasons A and B give "A; B (", the base text and ")".
            m_text = reasonErrorString(code);
            while ((code = NextQueuedError()) != 0)
                m_text += "; " + reasonErrorString(code);
            m_text += " (";
            m_text += DebuggableException::what();
            m_text += ")";
        }
    } catch (...) {
        // A half-built text would pass for the finished one on the next call. The codes already
        // taken do not come back.
        m_text.clear();
        return DebuggableException::what();
    }
    return m_text.c_str();
}

UStringRef<UTF8> OpenSSLError::uwhat() const noexcept
{
    const char* local = what();
    try {
        const std::string localText(local);
        AutoUString<UTF8> converted = UnixPlatform::ToUTF8(
            UStringRef<Local8Bit>(localText.data(), localText.data() + localText.size()));
        m_utf8Text.assign(reinterpret_cast<const char*>(converted.begin()),
                          reinterpret_cast<const char*>(converted.end()));
    } catch (...) {
        return DebuggableException::uwhat();
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(m_utf8Text.data());
    return UStringRef<UTF8>(bytes, bytes + m_utf8Text.size());
}
