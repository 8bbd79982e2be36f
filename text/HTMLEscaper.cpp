/*
 * Escapes text as a stream: HTMLEscaper looks at one byte at a time and forwards unchanged runs
 * and replacements to the next receiver. EscapeHTML chains it in front of a string builder and
 * drives both with a single Start, Receive and ReceiveEnd. No state is carried from one Receive
 * call to the next.
 */
#include "text/HTMLEscaper.h"

#include <cstring>

#include "text/UStringBuilder.h"

namespace {

// The replacement of a byte under the flags, or nullptr for a plain byte.
const char* Replacement(uint8_t byte, int flags)
{
    switch (byte) {
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '&': return (flags & HTMLEscapeKeepAmpersand) ? nullptr : "&amp;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    case '\0': return "&#00;";
    case ' ': return (flags & HTMLEscapeSpaceAsNbsp) ? "&nbsp;" : nullptr;
    case '\n': return (flags & HTMLEscapeLineFeedAsBreak) ? "\n<br />" : nullptr;
    default: return nullptr;
    }
}

ConstArrayOf<uint8_t> UnitsOf(const char* text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text);
    return ConstArrayOf<uint8_t>(begin, begin + std::strlen(text));
}

}  // namespace

void HTMLEscaper::Receive(ConstArrayOf<uint8_t> units)
{
    // run marks the first byte not yet forwarded. For "a<b" the next receiver gets "a", "&lt;" and
    // "b".
    const uint8_t* run = units.begin();
    for (const uint8_t* p = units.begin(); p < units.end(); ++p) {
        const char* replacement = Replacement(*p, m_flags);
        if (replacement == nullptr) continue;
        // The run is empty when two replaced bytes are adjacent or one comes first, so the next
        // receiver must accept empty pieces.
        m_next->Receive(ConstArrayOf<uint8_t>(run, p));
        m_next->Receive(UnitsOf(replacement));
        run = p + 1;
    }
    m_next->Receive(ConstArrayOf<uint8_t>(run, units.end()));
}

HTMLEncodedString EscapeHTML(UStringRef<UTF8> text, int flags)
{
    UStringBuilder<UTF8> builder(text.SizeInUnits() + 16);
    HTMLEscaper escaper(flags);
    // escaper(builder) has to come before Start, because m_next is null until a receiver is
    // attached.
    StartReceiveAndEnd(escaper(builder), text, UTF8());
    return HTMLEncodedString(builder.Finish());
}

void StartReceiveAndEnd(UTextReceiver<UTF8>& receiver, UStringRef<UTF8> text, UTF8 encoding)
{
    receiver.Start(encoding);
    receiver.Receive(ConstArrayOf<uint8_t>(text.begin(), text.begin() + text.SizeInUnits()));
    receiver.ReceiveEnd();
}
