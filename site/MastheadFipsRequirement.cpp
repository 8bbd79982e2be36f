#include "site/MastheadFipsRequirement.h"

#include "core/Ascii.h"
#include "core/AsciiNumerals.h"
#include "core/ConstData.h"
#include "core/LineMaker.h"
#include "core/StringReceiver.h"
#include "crypto/MultipartSigned.h"
#include "crypto/OpenSSLInitialization.h"
#include "formats/MessageMaker.h"
#include "platform/FileReading.h"
#include "site/MastheadItem.h"

#include <string>

namespace {

constexpr char kFipsHeader[] = "x-kiv-require-fips-cryptography";

// The header fields of the signed part: only the FIPS field is kept; the body is dropped.
class FipsHeaderReader : public MessageReceiver {
public:
    void Start(uint64_t) override
    {
        m_required = 0;
        m_inFipsField = false;
    }
    DataReceiver& StartField(uint64_t, ConstData name) override
    {
        m_inFipsField = Ascii::EqualIgnoringCase(name, ConstData(kFipsHeader));
        if (!m_inFipsField)
            return DataReceiver::Ignore();
        m_value.clear();
        return m_collector(m_value);
    }
    void EndField(uint64_t) override
    {
        if (m_inFipsField)
            m_required = ReadAsciiSignedDecimalNumeral(
                TrimAsciiWhitespace(ConstData(m_value.data(), m_value.data() + m_value.size())));
        m_inFipsField = false;
    }
    LineReceiver& StartBody(uint64_t) override { return LineReceiver::Ignore(); }
    void ReceiveEnd(uint64_t) override {}

    bool Required() const { return m_required != 0; }

private:
    std::string m_value;
    StringReceiver m_collector;
    bool m_inFipsField = false;
    int32_t m_required = 0;
};

} // namespace

bool ReadMastheadFipsRequirement(const FileLocation& mastheadFile)
{
    FipsHeaderReader header;
    MessageMaker signedPart;
    MultipartSignedSignatureIgnorer ignorer;
    MultipartSignedSplitter splitter;
    MessageMaker message;
    LineMaker lines;
    try {
        ReadFile(mastheadFile, lines(message(splitter(ignorer(signedPart(header))))), 0, nullptr);
    } catch (...) {
        RethrowNamingMastheadFile(mastheadFile);
    }
    return header.Required();
}

void InstallMastheadFipsRequirementReader()
{
    SetMastheadFipsRequirementReader(&ReadMastheadFipsRequirement);
}
