#pragma once
// MIME types as numbers: MIMEMajorType (text 0 ... message 6, any other 7) and MIMEType, the major type
// times 4096 plus the subtype's index in its table. An unrecognised subtype of a known major type gets the
// index after the last; any subtype of an unknown major type is 0x7000. Keys are looked up exactly (lower
// case); Name() gives the display form.

#include <cstdint>

#include "core/ConstCString.h"
#include "core/ConstData.h"

class MIMEMajorType {
public:
    enum Type : uint32_t { text = 0, image = 1, audio = 2, video = 3, application = 4, multipart = 5, message = 6, other = 7 };

    MIMEMajorType(Type type = text) : value(type) {}  // NOLINT: a type value is a major type
    static Type Lookup(ConstData name);
    // No name for other.
    ConstCString Name() const;

    Type value;
};

class MIMEType {
public:
    using Type = uint32_t;
    static constexpr Type textPlain = 0x0000;
    static constexpr Type textHTML = 0x0003;
    static constexpr Type applicationOctetStream = 0x4000;
    static constexpr Type multipartMixed = 0x5000;
    static constexpr Type multipartSigned = 0x500b;
    static constexpr Type multipartXDirectory = 0x500d;
    static constexpr Type other = 0x7000;

    MIMEType(Type type = textPlain) : value(type) {}  // NOLINT: a type value is a MIME type
    MIMEMajorType Major() const { return MIMEMajorType(static_cast<MIMEMajorType::Type>(value >= 0x7000 ? 7 : value / 4096)); }

    static Type Lookup(MIMEMajorType major, ConstData subtype);
    static Type TextType(ConstData subtype);
    static Type ImageType(ConstData subtype);
    static Type AudioType(ConstData subtype);
    static Type VideoType(ConstData subtype);
    static Type ApplicationType(ConstData subtype);
    static Type MultipartType(ConstData subtype);
    static Type MessageType(ConstData subtype);
    // The subtype's display name; none for an unrecognised subtype or major type.
    ConstCString Name() const;

    Type value;
};
