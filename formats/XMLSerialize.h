#pragma once

// XMLSave and XMLLoad: the overload family that puts single values into XML and takes them out again.
//   XMLSave(XMLWriter&, value)               the value as the content of the element the writer has open
//   XMLLoad(const XMLElement&, value&)       the value from the text of a parsed element
//   XMLSaveAttribute / XMLLoadAttribute      the same for attributes
//   XMLSave(writer, name, value)             the value as a whole element of that name
//   XMLSaveContainer(writer, name, c)        one such element per item, siblings without a wrapper
//   XMLSerialize(writer, name, NullOr<T>)    the element when the value is present, nothing when absent
//   XMLSave(writer, record)                  a record's own XMLSerialize(writer, record), found by lookup
//
// Text is written plain when it holds none of "<&>", as one CDATA section when it does, and escaped when it
// also holds "]]>". A load builds the new value first and only then replaces the target.
//
// Digests: XMLSaveHashValue / XMLLoadHashValue hold the rule for any digest type with the interface of
// crypto's OpenSSLHashValue; the overloads for that type are in crypto/OpenSSLHashValueXML.h. Action
// numbers (the download subsystem's ActionID) go through XMLSaveActionNumber and XMLLoadActionNumber.

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "core/ConstData.h"
#include "core/NullOr.h"
#include "formats/FormatError.h"
#include "formats/URL.h"
#include "formats/XMLElement.h"
#include "formats/XMLWriter.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/SharedUString.h"
#include "text/UStringRef.h"
#include "text/time/Instant.h"

// ---- Element content ----

void XMLSave(XMLWriter& writer, const UStringRef<UTF8>& text);
inline void XMLSave(XMLWriter& writer, const AutoUString<UTF8>& text) { XMLSave(writer, text.Ref()); }
inline void XMLSave(XMLWriter& writer, const CopiedUString<UTF8>& text) { XMLSave(writer, text.Ref()); }
inline void XMLSave(XMLWriter& writer, const SharedUString<UTF8>& text) { XMLSave(writer, text.Ref()); }
void XMLLoad(const XMLElement& element, AutoUString<UTF8>& text);
void XMLLoad(const XMLElement& element, SharedUString<UTF8>& text);
void XMLLoad(const XMLElement& element, CopiedUString<UTF8>& text);

void XMLSave(XMLWriter& writer, const URL& url);
void XMLLoad(const XMLElement& element, URL& url);

void XMLSave(XMLWriter& writer, bool value);
void XMLLoad(const XMLElement& element, bool& value);
// Without this a C string would silently convert to bool.
void XMLSave(XMLWriter& writer, const char* text) = delete;

// UTC, in the RFC 822 form ("Tue, 15 Dec 2026 02:56:11 +0000").
void XMLSave(XMLWriter& writer, const Instant& instant);

// Decimal, at least one digit, no leading zeros.
template <class T>
void XMLSaveInteger(XMLWriter& writer, T value);
template <> void XMLSaveInteger<uint32_t>(XMLWriter& writer, uint32_t value);
template <> void XMLSaveInteger<uint64_t>(XMLWriter& writer, uint64_t value);

inline void XMLSave(XMLWriter& writer, uint32_t value) { XMLSaveInteger<uint32_t>(writer, value); }
inline void XMLSave(XMLWriter& writer, uint64_t value) { XMLSaveInteger<uint64_t>(writer, value); }

// An action number in decimal; loading refuses a value above 4294967295 (NumeralTooLarge) and a text that
// is no decimal numeral (NotANumeral).
inline void XMLSaveActionNumber(XMLWriter& writer, uint32_t action) { XMLSaveInteger<uint32_t>(writer, action); }
void XMLLoadActionNumber(const XMLElement& element, uint32_t& action);

// "true" or "false".
UStringRef<UTF8> XMLSaveBool(bool value);
// False for exactly "0" or "false"; true for every other text, the empty one included.
bool XMLLoadBool(const UStringRef<UTF8>& text);

// ---- Attributes ----

void XMLSaveAttribute(XMLWriter& writer, const UStringRef<UTF8>& name, bool value);
// False when the attribute is absent.
void XMLLoadAttribute(const XMLElement& element, const UStringRef<UTF8>& name, bool& value);
void XMLSaveAttribute(XMLWriter& writer, const UStringRef<UTF8>& name, const UStringRef<UTF8>& value);
inline void XMLSaveAttribute(XMLWriter& writer, const UStringRef<UTF8>& name, const AutoUString<UTF8>& value)
{
    XMLSaveAttribute(writer, name, value.Ref());
}
inline void XMLSaveAttribute(XMLWriter& writer, const UStringRef<UTF8>& name, const SharedUString<UTF8>& value)
{
    XMLSaveAttribute(writer, name, value.Ref());
}
inline void XMLSaveAttribute(XMLWriter& writer, const UStringRef<UTF8>& name, const CopiedUString<UTF8>& value)
{
    XMLSaveAttribute(writer, name, value.Ref());
}
// NoSuchAttribute when absent.
void XMLLoadAttribute(const XMLElement& element, const UStringRef<UTF8>& name, AutoUString<UTF8>& value);
void XMLLoadAttribute(const XMLElement& element, const UStringRef<UTF8>& name, SharedUString<UTF8>& value);
void XMLLoadAttribute(const XMLElement& element, const UStringRef<UTF8>& name, CopiedUString<UTF8>& value);

// ---- Digests ----

namespace XMLSerializeDetail {
std::string DecodeDigest(const UStringRef<UTF8>& hex);
}

// The attribute "hashAlgorithm" with the algorithm's name (when the digest has data and an algorithm),
// then the digest in hexadecimal.
template <class Hash>
void XMLSaveHashValue(XMLWriter& writer, const Hash& hash)
{
    if (hash.Size() != 0 && hash.HasAlgorithm()) writer.AddAttribute(U8("hashAlgorithm"), hash.GetAlgorithmName().Ref());
    writer.WriteString(hash.AsHexUString().Ref());
}

// The digest from the hexadecimal text (at most 64 bytes, FormatError beyond) and the algorithm named by
// "hashAlgorithm"; without the attribute the digest type's refusal of algorithm 0.
template <class Hash>
void XMLLoadHashValue(const XMLElement& element, Hash& hash)
{
    const std::string bytes = XMLSerializeDetail::DecodeDigest(element.GetValue());
    const ConstData data(bytes.data(), bytes.size());
    if (element.HasAttribute(U8("hashAlgorithm"))) {
        Hash loaded(data, element.GetAttribute(U8("hashAlgorithm")));
        hash = loaded;
    } else {
        Hash loaded(data, int32_t(0));
        hash = loaded;
    }
}

// ---- Whole elements, containers, optional values, records ----

// A record: its own XMLSerialize(writer, record).
template <class R>
auto XMLSave(XMLWriter& writer, const R& record) -> decltype(XMLSerialize(writer, record), void())
{
    XMLSerialize(writer, record);
}

template <class T>
void XMLSave(XMLWriter& writer, const UStringRef<UTF8>& name, const T& value)
{
    writer.BeginElement(name);
    XMLSave(writer, value);
    writer.EndElement();
}

template <class C>
void XMLSaveContainer(XMLWriter& writer, const UStringRef<UTF8>& name, const C& container)
{
    for (const auto& item : container) XMLSave(writer, name, item);
}

template <class T, class A>
void XMLSave(XMLWriter& writer, const UStringRef<UTF8>& name, const std::vector<T, A>& items)
{
    XMLSaveContainer(writer, name, items);
}

template <class T>
void XMLSerialize(XMLWriter& writer, const UStringRef<UTF8>& name, const NullOr<T>& value)
{
    if (!value.IsNull()) XMLSave(writer, name, value.Value());
}
