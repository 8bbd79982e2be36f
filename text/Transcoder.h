#pragma once

// The transcoders between the fixed encodings: UTF-8, UTF-16 and UTF-32 to one another, and US-ASCII and
// ISO-8859-1 to UTF-8. The rules are the system's own and deliberately lenient in one respect: overlong
// UTF-8 forms decode to the value they spell (strict validation is a separate check). Everything else
// that breaks the rules fails with InvalidTextEncoding; nothing is skipped or replaced.
//
//   Transcode<To, From>(text)        the whole text, returned as AutoUString<To> (target first)
//   Transcoder<To, From>             the same as a function object
//   StreamTranscoder<To, From>       a UTextReceiver<From> that converts each piece as it arrives and feeds a
//                                    UTextReceiver<To>; a sequence cut between pieces is completed by the
//                                    next piece, and one still open at ReceiveEnd fails there.
//
// Output is staged in a 4096-byte buffer and handed on in pieces no larger than that. The local 8-bit
// encoding plugs into Transcode through the functions of text/Local8Bit.h.

#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/ArrayOf.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/InvalidTextEncoding.h"
#include "text/TranscoderHooks.h"
#include "text/UStringBuilder.h"
#include "text/UStringRef.h"
#include "text/UTextReceiver.h"

namespace TranscoderDetail {

// The pending units of the previous piece followed by the units of this one.
template <class Unit>
class Input {
public:
    Input(const Unit* pending, unsigned pendingCount, const Unit* units, unsigned count)
        : m_pending(pending), m_pendingCount(pendingCount), m_units(units), m_size(pendingCount + count) {}

    unsigned Size() const { return m_size; }
    Unit operator[](unsigned k) const { return k < m_pendingCount ? m_pending[k] : m_units[k - m_pendingCount]; }

private:
    const Unit* m_pending;
    unsigned m_pendingCount;
    const Unit* m_units;
    unsigned m_size;
};

// Output staged in 4096 bytes and passed downstream in pieces.
template <class To>
class Stage {
public:
    using Unit = UnitOf<To>;
    static constexpr unsigned capacity = 4096 / sizeof(Unit);
    // The most target units one character can need.
    static constexpr unsigned characterRoom = sizeof(Unit) == 1 ? 4 : (sizeof(Unit) == 2 ? 2 : 1);

    explicit Stage(UTextReceiver<To>& downstream) : m_downstream(downstream) {}
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    // Called before each source sequence.
    void MakeRoom() {
        if (capacity - m_count < characterRoom) Flush();
    }
    void Put(Unit unit) {
        if (m_count == capacity) Flush();  // only a hook's translation can need more than characterRoom
        m_units[m_count++] = unit;
    }
    void Flush() {
        if (m_count == 0) return;
        const unsigned count = m_count;
        m_count = 0;
        m_downstream.Receive(ConstArrayOf<Unit>(m_units, count));
    }

private:
    UTextReceiver<To>& m_downstream;
    unsigned m_count = 0;
    Unit m_units[capacity];
};

template <unsigned N, class To, class From, unsigned... I, class... S>
void EmitHookUnits(Stage<To>& out, const To& to, const From& from, std::integer_sequence<unsigned, I...>, S... units)
{
    (out.Put(TranscodedUnit<UnitOf<To>, N, I, To, From>(to, from, units...)), ...);
}

// Asks the hooks whether the sequence becomes N target units and emits them when it does.
template <unsigned N, class To, class From, class... S>
bool TryHook(Stage<To>& out, const To& to, const From& from, S... units)
{
    if (!TranscodedUnitCountIs<N, To, From>(to, from, units...)) return false;
    EmitHookUnits<N>(out, to, from, std::make_integer_sequence<unsigned, N>(), units...);
    return true;
}

inline bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }
inline bool IsSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }
inline bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

inline void PutUTF8(Stage<UTF8>& out, uint32_t v)
{
    if (v < 0x80) {
        out.Put(static_cast<uint8_t>(v));
    } else if (v < 0x800) {
        out.Put(static_cast<uint8_t>(0xC0 | (v >> 6)));
        out.Put(static_cast<uint8_t>(0x80 | (v & 0x3F)));
    } else if (v < 0x10000) {
        out.Put(static_cast<uint8_t>(0xE0 | (v >> 12)));
        out.Put(static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F)));
        out.Put(static_cast<uint8_t>(0x80 | (v & 0x3F)));
    } else {
        out.Put(static_cast<uint8_t>(0xF0 | (v >> 18)));
        out.Put(static_cast<uint8_t>(0x80 | ((v >> 12) & 0x3F)));
        out.Put(static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F)));
        out.Put(static_cast<uint8_t>(0x80 | (v & 0x3F)));
    }
}

// A three-byte UTF-8 sequence of value v.
inline void PutDecoded3(Stage<UTF32>& out, uint32_t v, uint8_t, uint8_t, uint8_t) { out.Put(v); }
inline void PutDecoded3(Stage<UTF16>& out, uint32_t v, uint8_t b0, uint8_t b1, uint8_t b2)
{
    if (b0 == 0xED && b1 >= 0xA0) {  // an encoded surrogate: only a hook could translate it
        if (TryHook<2>(out, UTF16(), UTF8(), b0, b1, b2) || TryHook<3>(out, UTF16(), UTF8(), b0, b1, b2) ||
            TryHook<4>(out, UTF16(), UTF8(), b0, b1, b2))
            return;
        throw InvalidTextEncoding();
    }
    out.Put(static_cast<uint16_t>(v));
}

// A four-byte UTF-8 sequence of value v (up to 0x1FFFFF).
inline void PutDecoded4(Stage<UTF32>& out, uint32_t v, uint8_t, uint8_t, uint8_t, uint8_t) { out.Put(v); }
inline void PutDecoded4(Stage<UTF16>& out, uint32_t v, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    if (TryHook<1>(out, UTF16(), UTF8(), b0, b1, b2, b3)) return;
    // Values below U+10000 (overlong) or above U+10FFFF have no surrogate pair.
    if (v < 0x10000 || v > 0x10FFFF) throw InvalidTextEncoding();
    out.Put(static_cast<uint16_t>(0xD800 | ((v >> 10) - 0x40)));
    out.Put(static_cast<uint16_t>(0xDC00 | (v & 0x3FF)));
}

// One step: converts the sequence at i and returns the source units it took, or 0 when the input ends
// inside the sequence. Throws InvalidTextEncoding for a sequence the rules reject.
template <class To, class From>
struct Rules;

template <class To>
struct UTF8DecodingRules {
    static unsigned Step(const Input<uint8_t>& in, unsigned i, Stage<To>& out) {
        const unsigned available = in.Size() - i;
        const uint8_t b0 = in[i];
        if (b0 < 0x80) {
            out.Put(b0);
            return 1;
        }
        if (available < 2) return 0;
        const uint8_t b1 = in[i + 1];
        if ((b0 & 0xE0) == 0xC0 && IsContinuation(b1)) {
            out.Put(static_cast<UnitOf<To>>(((b0 & 0x1Fu) << 6) | (b1 & 0x3Fu)));
            return 2;
        }
        if (available < 3) return 0;
        const uint8_t b2 = in[i + 2];
        if ((b0 & 0xF0) == 0xE0 && IsContinuation(b1) && IsContinuation(b2)) {
            PutDecoded3(out, ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu), b0, b1, b2);
            return 3;
        }
        if (available < 4) return 0;
        const uint8_t b3 = in[i + 3];
        if ((b0 & 0xF8) == 0xF0 && IsContinuation(b1) && IsContinuation(b2) && IsContinuation(b3)) {
            const uint32_t v = ((b0 & 0x07u) << 18) | ((b1 & 0x3Fu) << 12) | ((b2 & 0x3Fu) << 6) | (b3 & 0x3Fu);
            PutDecoded4(out, v, b0, b1, b2, b3);
            return 4;
        }
        throw InvalidTextEncoding();
    }
};

template <>
struct Rules<UTF16, UTF8> : UTF8DecodingRules<UTF16> {};
template <>
struct Rules<UTF32, UTF8> : UTF8DecodingRules<UTF32> {};

template <>
struct Rules<UTF8, UTF16> {
    static unsigned Step(const Input<uint16_t>& in, unsigned i, Stage<UTF8>& out) {
        const uint16_t u = in[i];
        if (!IsSurrogate(u)) {
            PutUTF8(out, u);
            return 1;
        }
        if (in.Size() - i < 2) return 0;
        const uint16_t u2 = in[i + 1];
        if (!IsHighSurrogate(u) || !IsLowSurrogate(u2)) throw InvalidTextEncoding();
        if (TryHook<1>(out, UTF8(), UTF16(), u, u2) || TryHook<2>(out, UTF8(), UTF16(), u, u2) ||
            TryHook<3>(out, UTF8(), UTF16(), u, u2))
            return 2;
        const unsigned shifted = u + 0x40u;
        out.Put(static_cast<uint8_t>(0xF0 | ((shifted >> 8) & 0x07)));
        out.Put(static_cast<uint8_t>(0x80 | ((shifted >> 2) & 0x3F)));
        out.Put(static_cast<uint8_t>(0x80 | ((u & 0x03) << 4) | ((u2 >> 6) & 0x0F)));
        out.Put(static_cast<uint8_t>(0x80 | (u2 & 0x3F)));
        return 2;
    }
};

template <>
struct Rules<UTF32, UTF16> {
    static unsigned Step(const Input<uint16_t>& in, unsigned i, Stage<UTF32>& out) {
        const uint16_t u = in[i];
        if (!IsSurrogate(u)) {
            out.Put(u);
            return 1;
        }
        if (in.Size() - i < 2) return 0;
        const uint16_t u2 = in[i + 1];
        if (!IsHighSurrogate(u) || !IsLowSurrogate(u2)) throw InvalidTextEncoding();
        out.Put((((u & 0x3FFu) << 10) + 0x10000u) | (u2 & 0x3FFu));
        return 2;
    }
};

inline uint32_t CheckedScalar(uint32_t v)
{
    if (IsSurrogate(v) || v >= 0x110000) throw InvalidTextEncoding();
    return v;
}

template <>
struct Rules<UTF8, UTF32> {
    static unsigned Step(const Input<uint32_t>& in, unsigned i, Stage<UTF8>& out) {
        PutUTF8(out, CheckedScalar(in[i]));
        return 1;
    }
};

template <>
struct Rules<UTF16, UTF32> {
    static unsigned Step(const Input<uint32_t>& in, unsigned i, Stage<UTF16>& out) {
        const uint32_t v = CheckedScalar(in[i]);
        if (v < 0x10000) {
            out.Put(static_cast<uint16_t>(v));
        } else {
            out.Put(static_cast<uint16_t>(0xD800 | ((v - 0x10000) >> 10)));
            out.Put(static_cast<uint16_t>(0xDC00 | (v & 0x3FF)));
        }
        return 1;
    }
};

template <>
struct Rules<UTF8, USAscii> {
    static unsigned Step(const Input<uint8_t>& in, unsigned i, Stage<UTF8>& out) {
        const uint8_t b = in[i];
        if (b >= 0x80) throw InvalidTextEncoding();
        out.Put(b);
        return 1;
    }
};

template <>
struct Rules<UTF8, Latin1> {
    static unsigned Step(const Input<uint8_t>& in, unsigned i, Stage<UTF8>& out) {
        PutUTF8(out, in[i]);
        return 1;
    }
};

// The most target units one character can need: the builder's capacity hint per source unit.
template <class To>
constexpr unsigned maxUnitsPerCharacter = sizeof(UnitOf<To>) == 1 ? 4 : (sizeof(UnitOf<To>) == 2 ? 2 : 1);

inline unsigned CapacityHint(unsigned units, unsigned factor)
{
    const uint64_t hint = static_cast<uint64_t>(units) * factor;
    return hint > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(hint);
}

}  // namespace TranscoderDetail

// A text receiver of the source encoding that converts each piece and feeds the downstream receiver, which
// is not owned and must outlive it. Output produced by a Receive reaches the downstream before it returns.
template <class To, class From>
class GenericTranscoder : public virtual UTextReceiver<From> {
public:
    using SourceUnit = UnitOf<From>;
    using TargetUnit = UnitOf<To>;

    explicit GenericTranscoder(UTextReceiver<To>& downstream) : m_downstream(&downstream) {}

    void Start(const From& /*encoding*/) override {
        m_pendingCount = 0;
        m_downstream->Start(m_to);
    }

    void Receive(ConstArrayOf<SourceUnit> units) override {
        SourceUnit pending[3];
        const unsigned pendingCount = m_pendingCount;
        for (unsigned k = 0; k < pendingCount; ++k) pending[k] = m_pending[k];
        m_pendingCount = 0;

        const TranscoderDetail::Input<SourceUnit> in(pending, pendingCount, units.begin(), units.Count());
        TranscoderDetail::Stage<To> out(*m_downstream);
        const unsigned size = in.Size();
        unsigned i = 0;
        while (i < size) {
            out.MakeRoom();
            const unsigned used = TranscoderDetail::Rules<To, From>::Step(in, i, out);
            if (used == 0) {  // the piece ends inside a sequence (at most 3 units): keep it for the next
                m_pendingCount = size - i;
                for (unsigned k = 0; k < m_pendingCount; ++k) m_pending[k] = in[i + k];
                break;
            }
            i += used;
        }
        out.Flush();
    }

    // A sequence still open fails here, and the downstream then gets no ReceiveEnd.
    void ReceiveEnd() override {
        if (m_pendingCount != 0) {
            m_pendingCount = 0;
            throw InvalidTextEncoding();
        }
        m_downstream->ReceiveEnd();
    }

private:
    UTextReceiver<To>* m_downstream;
    To m_to{};
    From m_from{};
    uint32_t m_pendingCount = 0;
    SourceUnit m_pending[3] = {};
};

template <class To, class From>
class StreamTranscoder : public GenericTranscoder<To, From> {
public:
    explicit StreamTranscoder(UTextReceiver<To>& downstream) : GenericTranscoder<To, From>(downstream) {}
};

// The whole-text conversion, built on the streaming form; a failure returns nothing.
template <class To, class From>
struct Transcoder {
    AutoUString<To> operator()(const UStringRef<From>& text) const {
        const unsigned size = text.SizeInUnits();
        UStringBuilder<To> builder(
            TranscoderDetail::CapacityHint(size, TranscoderDetail::maxUnitsPerCharacter<To>));
        StreamTranscoder<To, From> transcoder(builder);
        transcoder.Start(text.Encoding());
        transcoder.Receive(ConstArrayOf<UnitOf<From>>(text.begin(), size));
        transcoder.ReceiveEnd();
        return builder.Finish();
    }
};

// UTF-32 to UTF-32: the units are copied without being looked at.
template <>
struct Transcoder<UTF32, UTF32> {
    AutoUString<UTF32> operator()(const UStringRef<UTF32>& text) const {
        const unsigned size = text.SizeInUnits();
        UStringBuilder<UTF32> builder(size);
        builder.Start(UTF32());
        builder.Receive(ConstArrayOf<uint32_t>(text.begin(), size));
        builder.ReceiveEnd();
        return builder.Finish();
    }
};

// The local 8-bit encoding (text/Local8Bit.h).
namespace UnixPlatform {
AutoUString<UTF8> ToUTF8(const UStringRef<Local8Bit>& text);
AutoUString<Local8Bit> ToLocal8Bit(const UStringRef<UTF8>& text);
AutoUString<Local8Bit> ToLocal8Bit(const UStringRef<UTF16>& text);
}  // namespace UnixPlatform

template <>
struct Transcoder<UTF8, Local8Bit> {
    AutoUString<UTF8> operator()(const UStringRef<Local8Bit>& text) const { return UnixPlatform::ToUTF8(text); }
};
template <>
struct Transcoder<Local8Bit, UTF8> {
    AutoUString<Local8Bit> operator()(const UStringRef<UTF8>& text) const { return UnixPlatform::ToLocal8Bit(text); }
};
template <>
struct Transcoder<Local8Bit, UTF16> {
    AutoUString<Local8Bit> operator()(const UStringRef<UTF16>& text) const { return UnixPlatform::ToLocal8Bit(text); }
};

// Target first: Transcode<UTF8, UTF16>(text) makes UTF-8 from UTF-16.
template <class To, class From>
AutoUString<To> Transcode(const UStringRef<From>& text)
{
    return Transcoder<To, From>()(text);
}
template <class To, class From>
AutoUString<To> Transcode(const AutoUString<From>& text)
{
    return Transcoder<To, From>()(text.Ref());
}
template <class To, class From>
AutoUString<To> Transcode(const CopiedUString<From>& text)
{
    return Transcoder<To, From>()(text.Ref());
}

extern template class GenericTranscoder<UTF16, UTF8>;
extern template class GenericTranscoder<UTF32, UTF8>;
extern template class GenericTranscoder<UTF8, UTF16>;
extern template class GenericTranscoder<UTF32, UTF16>;
extern template class GenericTranscoder<UTF8, UTF32>;
extern template class GenericTranscoder<UTF16, UTF32>;
extern template class GenericTranscoder<UTF8, USAscii>;
extern template class GenericTranscoder<UTF8, Latin1>;
