#include "site/MastheadEncodingNames.h"

#include <memory>

#include "core/Ascii.h"
#include "core/LineMaker.h"
#include "crypto/MultipartSigned.h"
#include "crypto/OpenSSLInitialization.h"
#include "formats/MessageMaker.h"
#include "platform/FileReading.h"
#include "site/DeploymentMastheadLocation.h"
#include "text/DeploymentEncodings.h"
#include "text/Local8Bit.h"
#include "text/StringAlgorithms.h"

namespace {

constexpr unsigned maxHeaderValue = 256;

// Collects a header value, refusing one longer than a masthead allows before it grows further.
class BoundedCollector : public DataReceiver {
public:
    explicit BoundedCollector(std::string& value) : m_value(value) {}
    void Start() override { m_value.clear(); }
    void Receive(ConstData data) override
    {
        if (m_value.size() + data.Length() > maxHeaderValue + 2) throw MastheadHeaderTooLong();  // room for CR LF
        m_value.append(reinterpret_cast<const char*>(data.begin()), data.Length());
    }
    void ReceiveEnd() override {}

private:
    std::string& m_value;
};

// The header fields of the signed part: the two encoding fields are kept; the body is dropped.
class EncodingHeaderReader : public MessageReceiver {
public:
    void Start(uint64_t) override
    {
        report.clear();
        ywf.clear();
    }
    DataReceiver& StartField(uint64_t, ConstData name) override
    {
        m_field = nullptr;
        if (Ascii::EqualIgnoringCase(name, ConstData("x-kiv-ywf-charset")))
            m_field = &ywf;
        else if (Ascii::EqualIgnoringCase(name, ConstData("x-kiv-report-charset")))
            m_field = &report;
        if (m_field == nullptr) return DataReceiver::Ignore();
        m_collector.reset(new BoundedCollector(*m_field));
        return *m_collector;
    }
    void EndField(uint64_t) override
    {
        if (m_field == nullptr) return;
        const auto* begin = reinterpret_cast<const uint8_t*>(m_field->data());
        const UStringRef<UTF8> trimmed = TrimAsciiWhitespace(UStringRef<UTF8>(begin, begin + m_field->size()));
        if (trimmed.SizeInUnits() > maxHeaderValue) throw MastheadHeaderTooLong();
        *m_field = std::string(reinterpret_cast<const char*>(trimmed.begin()), trimmed.SizeInUnits());
        m_field = nullptr;
    }
    LineReceiver& StartBody(uint64_t) override { return LineReceiver::Ignore(); }
    void ReceiveEnd(uint64_t) override {}

    std::string report;
    std::string ywf;

private:
    std::string* m_field = nullptr;
    std::unique_ptr<BoundedCollector> m_collector;
};

std::string Local(const std::string& utf8)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(utf8.data());
    const AutoUString<Local8Bit> local = UnixPlatform::ToLocal8Bit(UStringRef<UTF8>(begin, begin + utf8.size()));
    return std::string(local.begin(), local.SizeInUnits());
}

}  // namespace

void GetEncodingNamesFromMasthead(const FileLocation& location, std::string& reportCharset, std::string& ywfCharset)
{
    EncodingHeaderReader headers;
    MessageMaker signedPart;
    MultipartSignedSignatureIgnorer ignorer;
    MultipartSignedSplitter splitter;
    MessageMaker message;
    LineMaker lines;
    ReadFile(location, lines(message(splitter(ignorer(signedPart(headers))))), 0, nullptr);
    std::string report = Local(headers.report);
    std::string ywf = Local(headers.ywf);
    reportCharset.swap(report);
    ywfCharset.swap(ywf);
}

std::string ReadDeploymentMastheadYWFCharset(const FileLocation* mastheadLocation)
{
    const FileLocation location = mastheadLocation != nullptr ? *mastheadLocation : GetDeploymentMastheadLocation();
    if (IsOpenSSLInitialized()) throw VerifiedMastheadReaderUnavailable();
    std::string reportCharset;
    std::string ywfCharset;
    GetEncodingNamesFromMasthead(location, reportCharset, ywfCharset);
    return ywfCharset;
}

void InstallDeploymentMastheadYWFCharsetReader()
{
    SetDeploymentMastheadYWFCharsetReader(&ReadDeploymentMastheadYWFCharset);
}
