#pragma once

// HTML escaping of UTF-8 text, for values shown in the relay's HTML pages. Always replaced: < > & (unless
// flag 8) " and ' (as "&lt;", "&gt;", "&amp;", "&quot;", "&#39;") and NUL (as "&#00;"); every other byte,
// those of multi-byte characters included, passes unchanged. The single quote is escaped so that a value
// is safe inside an attribute quoted either way.

#include "text/AutoUString.h"
#include "text/UStringRef.h"
#include "text/UTextReceiver.h"

// The flags, bits of an int; 0 is the plain form.
enum HTMLEscaperFlags : int {
    HTMLEscapeSpaceAsNbsp = 2,         // a space becomes "&nbsp;"
    HTMLEscapeLineFeedAsBreak = 4,     // a line feed becomes "\n<br />"
    HTMLEscapeKeepAmpersand = 8,       // "&" stays as it is
};

// Text already escaped for HTML.
class HTMLEncodedString : public AutoUString<UTF8> {
public:
    HTMLEncodedString() = default;
    explicit HTMLEncodedString(AutoUString<UTF8>&& text) : AutoUString<UTF8>(std::move(text)) {}
};

// A text filter: escapes each piece into the next receiver, passing plain runs through whole. Pieces may
// be cut anywhere: each byte is judged by itself.
class HTMLEscaper : public virtual UTextReceiver<UTF8> {
public:
    explicit HTMLEscaper(int flags) : m_flags(flags) {}

    // Attaches the next receiver (not owned) and returns the filter to feed.
    UTextReceiver<UTF8>& operator()(UTextReceiver<UTF8>& next)
    {
        m_next = &next;
        return *this;
    }

    void Start(const UTF8& encoding) override { m_next->Start(encoding); }
    void Receive(ConstArrayOf<uint8_t> units) override;
    void ReceiveEnd() override { m_next->ReceiveEnd(); }

private:
    UTextReceiver<UTF8>* m_next = nullptr;
    int m_flags;
};

HTMLEncodedString EscapeHTML(UStringRef<UTF8> text, int flags);

// Start with the encoding, Receive with the whole text, ReceiveEnd.
void StartReceiveAndEnd(UTextReceiver<UTF8>& receiver, UStringRef<UTF8> text, UTF8 encoding);
