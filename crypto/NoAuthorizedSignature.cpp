/*
 * Composes the text on demand: uwhat() joins the base text and the carried failure's text and
 * keeps the result, and what() converts it to the local encoding.
 */
#include "crypto/NoAuthorizedSignature.h"

#include "crypto/CryptoText.h"
#include "text/Local8Bit.h"

NoAuthorizedSignature::NoAuthorizedSignature(AutoPtr<CaughtException> caught) : m_caught(caught.Release()) {}

UStringRef<UTF8> NoAuthorizedSignature::uwhat() const noexcept
{
    // Empty means not built yet; a failed build clears the text again, so the next call retries.
    if (m_text.empty()) {
        try {
            m_text = ToStdString(DebuggableException::uwhat());
            if (m_caught) {
                m_text += " (";
                m_text += ToStdString(m_caught->uwhat());
                m_text += ")";
            }
        } catch (...) {
            m_text.clear();
            return DebuggableException::uwhat();
        }
    }
    return UTF8View(m_text);
}

const char* NoAuthorizedSignature::what() const noexcept
{
    const UStringRef<UTF8> text = uwhat();
    try {
        const AutoUString<Local8Bit> local = UnixPlatform::ToLocal8Bit(text);
        // The returned pointer refers to m_local, which the next what() call rewrites.
        m_local.assign(local.begin(), local.end());
        return m_local.c_str();
    } catch (...) {
        return DebuggableException::what();
    }
}
