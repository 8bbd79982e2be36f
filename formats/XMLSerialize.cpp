#include "formats/XMLSerialize.h"

#include "core/AsciiNumerals.h"
#include "core/HexDecoder.h"
#include "core/NumeralTooLarge.h"
#include "text/MakeUString.h"
#include "text/time/TimeText.h"
#include "text/time/TimeZone.h"

namespace {

const UStringRef<UTF8> escapes = U8("<&>");
const UStringRef<UTF8> closeCData = U8("]]>");

bool HoldsAnyOf(const UStringRef<UTF8>& text, const UStringRef<UTF8>& set)
{
    for (unsigned i = 0; i < text.SizeInUnits(); ++i)
        for (unsigned j = 0; j < set.SizeInUnits(); ++j)
            if (text.begin()[i] == set.begin()[j]) return true;
    return false;
}

UStringRef<UTF8> View(ConstData bytes) { return UStringRef<UTF8>(bytes.begin(), bytes.end()); }

ConstData Bytes(const UStringRef<UTF8>& text) { return ConstData(text.begin(), text.begin() + text.SizeInUnits()); }

}  // namespace

void XMLSave(XMLWriter& writer, const UStringRef<UTF8>& text)
{
    if (HoldsAnyOf(text, escapes) && !text.Contains(closeCData)) writer.WriteCData(text);
    else writer.WriteString(text);
}

void XMLLoad(const XMLElement& element, AutoUString<UTF8>& text) { text = MakeUString(element.GetValue()); }

void XMLLoad(const XMLElement& element, SharedUString<UTF8>& text) { text.RefToBody(element.GetValue()); }

void XMLLoad(const XMLElement& element, CopiedUString<UTF8>& text) { text = element.GetValue(); }

void XMLSave(XMLWriter& writer, const URL& url) { XMLSave(writer, url.UTextWithFragment()); }

void XMLLoad(const XMLElement& element, URL& url)
{
    URL loaded(element.GetValue());
    url = loaded;
}

UStringRef<UTF8> XMLSaveBool(bool value) { return value ? U8("true") : U8("false"); }

bool XMLLoadBool(const UStringRef<UTF8>& text) { return !(text == U8("0") || text == U8("false")); }

void XMLSave(XMLWriter& writer, bool value) { writer.WriteString(XMLSaveBool(value)); }

void XMLLoad(const XMLElement& element, bool& value) { value = XMLLoadBool(element.GetValue()); }

void XMLSave(XMLWriter& writer, const Instant& instant)
{
    const USAsciiStringOfCapacity<31> text = TimeToText(instant, TimeZone(0));
    writer.WriteString(View(text.AsConstData()));
}

template <>
void XMLSaveInteger<uint32_t>(XMLWriter& writer, uint32_t value)
{
    writer.WriteString(View(MakeAsciiDecimalNumeral(value, 1).AsConstData()));
}

template <>
void XMLSaveInteger<uint64_t>(XMLWriter& writer, uint64_t value)
{
    writer.WriteString(View(MakeAsciiDecimalNumeral64(value, 1).AsConstData()));
}

void XMLLoadActionNumber(const XMLElement& element, uint32_t& action)
{
    const uint64_t value = ReadAsciiDecimalNumeral64(Bytes(element.GetValue()));
    if (value > 0xFFFFFFFFu) throw NumeralTooLarge();
    action = static_cast<uint32_t>(value);
}

void XMLSaveAttribute(XMLWriter& writer, const UStringRef<UTF8>& name, bool value)
{
    writer.AddAttribute(name, XMLSaveBool(value));
}

void XMLLoadAttribute(const XMLElement& element, const UStringRef<UTF8>& name, bool& value)
{
    value = element.HasAttribute(name) && XMLLoadBool(element.GetAttribute(name));
}

void XMLSaveAttribute(XMLWriter& writer, const UStringRef<UTF8>& name, const UStringRef<UTF8>& value)
{
    writer.AddAttribute(name, value);
}

void XMLLoadAttribute(const XMLElement& element, const UStringRef<UTF8>& name, AutoUString<UTF8>& value)
{
    value = MakeUString(element.GetAttribute(name));
}

void XMLLoadAttribute(const XMLElement& element, const UStringRef<UTF8>& name, SharedUString<UTF8>& value)
{
    value.RefToBody(element.GetAttribute(name));
}

void XMLLoadAttribute(const XMLElement& element, const UStringRef<UTF8>& name, CopiedUString<UTF8>& value)
{
    value = element.GetAttribute(name);
}

namespace XMLSerializeDetail {

std::string DecodeDigest(const UStringRef<UTF8>& hex)
{
    // The largest digest is 64 bytes: longer text is no digest of any algorithm.
    if (hex.SizeInUnits() > 128) throw FormatError();
    return HexDecode(Bytes(hex));
}

}  // namespace XMLSerializeDetail
