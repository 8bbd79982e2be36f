#include "formats/MIMEType.h"

#include "core/TokenTable.h"

namespace {

using Row = TokenTableAssociation<uint32_t>;

// Display names by subtype index, one list per major type.
const char* const textNames[] = {"plain", "RichText", "tab-separated-values", "HTML", "enriched", "RFC822-Headers", "RTF"};
const char* const imageNames[] = {"JPEG", "GIF", "G3Fax", "IEF", "TIFF", "x-PICT", "x-BMP"};
const char* const audioNames[] = {"basic", "x-AIFF", "x-WAV", "x-MPEG", "x-MIDI"};
const char* const videoNames[] = {"MPEG", "QuickTime", "x-MSVideo"};
const char* const applicationNames[] = {
    "octet-stream", "PostScript", "ODA", "AtomicMail", "Andrew-Inset", "Slate", "WITA", "DEC-DX", "DCA-RFT",
    "ActiveMessage", "RTF", "AppleFile", "Mac-BinHex40", "News-Message-ID", "News-Transmission", "WordPerfect5.1",
    "PDF", "Zip", "MacWriteII", "MSWord", "Remote-Printing", "PGP-Encrypted", "PGP-Keys", "PGP-Signature",
    "PKCS7-Signature", "vnd.MS-Excel", "x-AppleScript", "x-GZip", "x-Stuffit", "x-MacBinary", "x-Compress", "x-Tar",
    "x-Cadrel-Windows-FindFile", "x-Cadrel-Windows-Shell", "x-Cadrel-Windows-Edit", "x-Cadrel-Windows-Registry",
    "x-Cadrel-Windows-Script", "x-Tavrix-Analysis-Template", "x-Tavrix-ItClient-Action", "x-Tavrix-ItClient-Analysis",
    "x-Tavrix-ItClient-Property", "x-Tavrix-ItClient-Property-Reference", "x-Sh", "x-Python",
    "x-Cadrel-Windows-PowerShell", "x-Cadrel-Module", "x-X509-User-Cert", "x-Tavrix-QVastInstructions"};
const char* const multipartNames[] = {"mixed", "alternative", "digest", "parallel", "AppleDouble", "byteRanges",
                                      "header-set", "encrypted", "form-data", "related", "report", "signed",
                                      "voice-message", "x-directory"};
const char* const messageNames[] = {"RFC822", "partial", "external_body", "news", "HTTP", "delivery-status"};

// Rows sorted by key in byte order, ended by the default.
const Row majorRows[] = {{"application", 4}, {"audio", 2}, {"image", 1}, {"message", 6}, {"multipart", 5},
                         {"text", 0},        {"video", 3}, {nullptr, 7}};
const Row textRows[] = {{"enriched", 0x0004}, {"html", 0x0003}, {"plain", 0x0000}, {"rfc822-headers", 0x0005},
                        {"richtext", 0x0001}, {"rtf", 0x0006},  {"tab-separated-values", 0x0002}, {nullptr, 0x0007}};
const Row imageRows[] = {{"g3fax", 0x1002}, {"gif", 0x1001},   {"ief", 0x1003},   {"jpeg", 0x1000},
                         {"tiff", 0x1004},  {"x-bmp", 0x1006}, {"x-pict", 0x1005}, {nullptr, 0x1007}};
const Row audioRows[] = {{"basic", 0x2000},  {"x-aiff", 0x2001}, {"x-midi", 0x2004},
                         {"x-mpeg", 0x2003}, {"x-wav", 0x2002},  {nullptr, 0x2005}};
const Row videoRows[] = {{"mpeg", 0x3000}, {"quicktime", 0x3001}, {"x-mpeg", 0x3000}, {"x-msvideo", 0x3002}, {nullptr, 0x3003}};
const Row applicationRows[] = {
    {"activemessage", 0x4009}, {"andrew-inset", 0x4004}, {"applefile", 0x400b}, {"atomicmail", 0x4003},
    {"dca-rft", 0x4008}, {"dec-dx", 0x4007}, {"mac-binhex40", 0x400c}, {"macwriteii", 0x4012}, {"msword", 0x4013},
    {"news-message-id", 0x400d}, {"news-transmission", 0x400e}, {"octet-stream", 0x4000}, {"oda", 0x4002},
    {"pdf", 0x4010}, {"pgp-encrypted", 0x4015}, {"pgp-keys", 0x4016}, {"pgp-signature", 0x4017},
    {"pkcs7-signature", 0x4018}, {"postscript", 0x4001}, {"remote-printing", 0x4014}, {"rtf", 0x400a},
    {"slate", 0x4005}, {"vnd.ms-excel", 0x4019}, {"wita", 0x4006}, {"wordperfect5.1", 0x400f},
    {"x-applescript", 0x401a}, {"x-cadrel-module", 0x402d}, {"x-cadrel-windows-edit", 0x4022},
    {"x-cadrel-windows-findfile", 0x4020}, {"x-cadrel-windows-powershell", 0x402c},
    {"x-cadrel-windows-registry", 0x4023}, {"x-cadrel-windows-script", 0x4024}, {"x-cadrel-windows-shell", 0x4021},
    {"x-compress", 0x401e}, {"x-compressed", 0x401e}, {"x-excel", 0x4019}, {"x-gzip", 0x401b}, {"x-hqx", 0x400c},
    {"x-macbinary", 0x401d}, {"x-pdf", 0x4010}, {"x-pkcs7-signature", 0x4018}, {"x-python", 0x402b},
    {"x-sh", 0x402a}, {"x-stuffit", 0x401c}, {"x-tar", 0x401f}, {"x-tavrix-analysis-template", 0x4025},
    {"x-tavrix-itclient-action", 0x4026}, {"x-tavrix-itclient-analysis", 0x4027},
    {"x-tavrix-itclient-property", 0x4028}, {"x-tavrix-itclient-property-reference", 0x4029},
    {"x-tavrix-qvastinstructions", 0x402f}, {"x-x509-user-cert", 0x402e}, {"x-zip", 0x4011}, {"zip", 0x4011},
    {nullptr, 0x4030}};
const Row multipartRows[] = {{"alternative", 0x5001}, {"appledouble", 0x5004}, {"byteranges", 0x5005},
                             {"digest", 0x5002},      {"encrypted", 0x5007},   {"form-data", 0x5008},
                             {"header-set", 0x5006},  {"mixed", 0x5000},       {"parallel", 0x5003},
                             {"related", 0x5009},     {"report", 0x500a},      {"signed", 0x500b},
                             {"voice-message", 0x500c}, {"x-directory2", 0x500d}, {nullptr, 0x500e}};
const Row messageRows[] = {{"delivery-status", 0x6005}, {"external-body", 0x6002}, {"http", 0x6004},
                           {"news", 0x6003}, {"partial", 0x6001}, {"rfc822", 0x6000}, {nullptr, 0x6006}};

template <std::size_t N>
ConstCString NameAt(const char* const (&names)[N], uint32_t index)
{
    return index < N ? ConstCString(names[index]) : ConstCString();
}

uint32_t LookUp(const Row* rows, ConstData key)
{
    const TokenTable<uint32_t> table(rows);
    return table[key];
}

}  // namespace

MIMEMajorType::Type MIMEMajorType::Lookup(ConstData name)
{
    static const TokenTable<uint32_t> table(majorRows);
    return static_cast<Type>(table[name]);
}

ConstCString MIMEMajorType::Name() const
{
    static const char* const names[] = {"text", "image", "audio", "video", "application", "multipart", "message"};
    return NameAt(names, value);
}

MIMEType::Type MIMEType::TextType(ConstData subtype) { return LookUp(textRows, subtype); }
MIMEType::Type MIMEType::ImageType(ConstData subtype) { return LookUp(imageRows, subtype); }
MIMEType::Type MIMEType::AudioType(ConstData subtype) { return LookUp(audioRows, subtype); }
MIMEType::Type MIMEType::VideoType(ConstData subtype) { return LookUp(videoRows, subtype); }
MIMEType::Type MIMEType::ApplicationType(ConstData subtype) { return LookUp(applicationRows, subtype); }
MIMEType::Type MIMEType::MultipartType(ConstData subtype) { return LookUp(multipartRows, subtype); }
MIMEType::Type MIMEType::MessageType(ConstData subtype) { return LookUp(messageRows, subtype); }

MIMEType::Type MIMEType::Lookup(MIMEMajorType major, ConstData subtype)
{
    switch (major.value) {
    case MIMEMajorType::text: return TextType(subtype);
    case MIMEMajorType::image: return ImageType(subtype);
    case MIMEMajorType::audio: return AudioType(subtype);
    case MIMEMajorType::video: return VideoType(subtype);
    case MIMEMajorType::application: return ApplicationType(subtype);
    case MIMEMajorType::multipart: return MultipartType(subtype);
    case MIMEMajorType::message: return MessageType(subtype);
    default: return other;
    }
}

ConstCString MIMEType::Name() const
{
    const uint32_t index = value % 4096;
    switch (value / 4096) {
    case 0: return NameAt(textNames, index);
    case 1: return NameAt(imageNames, index);
    case 2: return NameAt(audioNames, index);
    case 3: return NameAt(videoNames, index);
    case 4: return NameAt(applicationNames, index);
    case 5: return NameAt(multipartNames, index);
    case 6: return NameAt(messageNames, index);
    default: return ConstCString();
    }
}
