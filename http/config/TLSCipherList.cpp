/*
 * Holds the cipher list in force as local 8-bit text behind a reader-writer lock. A set converts
 * its input first and then swaps it in; a get copies the text under the shared lock and converts
 * the copy afterwards, so conversions never hold up other threads.
 */
#include "http/config/TLSCipherList.h"

#include <cstring>

#include "text/Local8Bit.h"
#include "text/MakeUString.h"

namespace {

UStringRef<UTF8> Utf8View(const char* text)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text);
    return UStringRef<UTF8>(b, b + std::strlen(text));
}

UStringRef<Local8Bit> LocalView(const std::string& text)
{
    return UStringRef<Local8Bit>(text.data(), text.data() + text.size());
}

}  // namespace

const UStringRef<UTF8> TLSCipherList::cDefaultCipherList = Utf8View(TLSCipherStrings::cDefaultCiphers);
// sizeof counts the array's closing NUL, hence the - 1.
const UStringRef<Local8Bit> TLSCipherList::cDefaultCiphersRef(TLSCipherStrings::cDefaultCiphers,
                                                              TLSCipherStrings::cDefaultCiphers +
                                                                  sizeof TLSCipherStrings::cDefaultCiphers - 1);

TLSCipherList TLSCipherList::gTLSCipherList;

TLSCipherList::TLSCipherList() : m_text(TLSCipherStrings::cDefaultCiphers) {}

void TLSCipherList::SetCipherList(UStringRef<UTF8> list)
{
    std::string text;
    if (list.SizeInUnits() == 0) {
        text = TLSCipherStrings::cDefaultCiphers;
    } else {
        const AutoUString<Local8Bit> local = UnixPlatform::ToLocal8Bit(list);
        text.assign(local.Ref().begin(), local.Ref().end());
    }
    WriteLockAquisition guard(m_lock);
    // The old text moves into the local string and is freed only after the lock is released.
    m_text.swap(text);
    guard.Release();
}

AutoUString<Local8Bit> TLSCipherList::GetLocalCipherList() const
{
    ReadLockAquisition guard(m_lock);
    // The copy has to be complete before the release, since a set may then replace the characters.
    AutoUString<Local8Bit> copy = MakeUString(LocalView(m_text));
    guard.Release();
    return copy;
}

AutoUString<UTF8> TLSCipherList::GetCipherList() const
{
    const AutoUString<Local8Bit> local = GetLocalCipherList();
    return UnixPlatform::ToUTF8(local.Ref());
}
