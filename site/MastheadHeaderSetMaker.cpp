#include "site/MastheadHeaderSetMaker.h"

#include "core/TokenTable.h"
#include "site/SiteText.h"
#include "text/time/TextToInterval.h"

namespace {

enum Field : uint32_t {
    fOrganizationCommonName, fOrganization, fFrom, fSubject, fWebPage, fSiteBBS, fSiteLocation, fGatherURL,
    fSiteName, fUpdatePeriod, fAbsoluteDirectory, fDate, fAssertion, fCodicil, fReportURL, fMirrorGatherURL,
    fMirrorDownloadURL, fRegistrationURL, fRelevance, fActionLockController, fActionLockInitial, fOmitSite,
    fDownloadHashes, fSignatureHashes, fTLSCiphers, fSerialNumber, fVersion, fUniqueSiteID, fRequireFIPS,
    fRequireTLS12, fArchiveAllowUTF8, fYWFCharset, fReportCharset, fMinimumClientLevel, fMinimumRelayLevel,
    fFallbackServer, fCertificateMaxValidity, fCertificateRefreshBefore,
};

const TokenTable<uint32_t>& Headers()
{
    static const TokenTableAssociation<uint32_t> rows[] = {
        {"date", fDate},
        {"from", fFrom},
        {"organization", fOrganization},
        {"subject", fSubject},
        {"x-cadrel-site-assertion", fAssertion},
        {"x-cadrel-site-bbs", fSiteBBS},
        {"x-cadrel-site-codicil", fCodicil},
        {"x-cadrel-site-download-hash-algorithms", fDownloadHashes},
        {"x-cadrel-site-gather-url", fGatherURL},
        {"x-cadrel-site-location", fSiteLocation},
        {"x-cadrel-site-masthead-version", fVersion},
        {"x-cadrel-site-name", fSiteName},
        {"x-cadrel-site-registration-url", fRegistrationURL},
        {"x-cadrel-site-report-url", fReportURL},
        {"x-cadrel-site-serial-number", fSerialNumber},
        {"x-cadrel-site-signature-hash-algorithms", fSignatureHashes},
        {"x-cadrel-site-unique-site-id", fUniqueSiteID},
        {"x-cadrel-site-update-frequency", fUpdatePeriod},
        {"x-kiv-action-lock-controller", fActionLockController},
        {"x-kiv-action-lock-initial", fActionLockInitial},
        {"x-kiv-action-lock-omit-site", fOmitSite},
        {"x-kiv-archive-allow-utf-8", fArchiveAllowUTF8},
        {"x-kiv-client-certificate-max-validity", fCertificateMaxValidity},
        {"x-kiv-client-certificate-refresh-before", fCertificateRefreshBefore},
        {"x-kiv-fallback-server", fFallbackServer},
        {"x-kiv-minimum-supported-client-level", fMinimumClientLevel},
        {"x-kiv-minimum-supported-relay-level", fMinimumRelayLevel},
        {"x-kiv-mirror-download-url", fMirrorDownloadURL},
        {"x-kiv-mirror-gather-url", fMirrorGatherURL},
        {"x-kiv-report-charset", fReportCharset},
        {"x-kiv-require-fips-cryptography", fRequireFIPS},
        {"x-kiv-require-tls12", fRequireTLS12},
        {"x-kiv-tls-ciphers", fTLSCiphers},
        {"x-kiv-ywf-charset", fYWFCharset},
        {"x-organization-common-name", fOrganizationCommonName},
        {"x-relevant-when", fRelevance},
        {"x-site-location-absolute-directory", fAbsoluteDirectory},
        {"x-web-page", fWebPage},
        {nullptr, 0},
    };
    static const TokenTable<uint32_t> table(rows);
    return table;
}

BufferMaster* TextField(MastheadHeaderSet& s, uint32_t field)
{
    switch (field) {
    case fOrganizationCommonName: return &s.organizationCommonName;
    case fOrganization: return &s.organization;
    case fFrom: return &s.from;
    case fSubject: return &s.subject;
    case fWebPage: return &s.webPage;
    case fSiteBBS: return &s.siteBBS;
    case fSiteLocation: return &s.siteLocation;
    case fGatherURL: return &s.gatherURL;
    case fSiteName: return &s.siteName;
    case fAbsoluteDirectory: return &s.absoluteDirectory;
    case fDate: return &s.date;
    case fAssertion: return &s.assertion;
    case fCodicil: return &s.codicil;
    case fReportURL: return &s.reportURL;
    case fMirrorGatherURL: return &s.mirrorGatherURL;
    case fMirrorDownloadURL: return &s.mirrorDownloadURL;
    case fRegistrationURL: return &s.registrationURL;
    case fActionLockController: return &s.actionLockController;
    case fActionLockInitial: return &s.actionLockInitial;
    case fOmitSite: return &s.pendingOmitSite;
    case fYWFCharset: return &s.ywfCharset;
    case fReportCharset: return &s.reportCharset;
    case fMinimumClientLevel: return &s.minimumSupportedClientLevel;
    case fMinimumRelayLevel: return &s.minimumSupportedRelayLevel;
    case fFallbackServer: return &s.fallbackServer;
    default: return nullptr;
    }
}

uint32_t* NumberField(MastheadHeaderSet& s, uint32_t field)
{
    switch (field) {
    case fSerialNumber: return &s.serialNumber;
    case fUniqueSiteID: return &s.uniqueSiteID;
    case fRequireFIPS: return &s.requireFIPSCryptography;
    case fRequireTLS12: return &s.requireTLS12;
    case fArchiveAllowUTF8: return &s.archiveAllowUTF8;
    default: return nullptr;
    }
}

}  // namespace

TimeInterval MastheadUpdatePeriod(ConstData word)
{
    static const TokenTableAssociation<uint64_t> rows[] = {
        {"day", 86400},         {"eight hours", 28800}, {"fifteen minutes", 900}, {"half day", 43200},
        {"half hour", 1800},    {"hour", 3600},         {"month", 2592000},       {"two days", 172800},
        {"two months", 5184000}, {"two weeks", 1209600}, {"week", 604800},         {nullptr, 86400},
    };
    static const TokenTable<uint64_t> table(rows);
    BufferOfSize<16> lower;
    for (unsigned i = 0; i < word.Length() && !lower.Full(); ++i) {
        unsigned char c = word[i];
        lower.Put(c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c);
    }
    const uint64_t* seconds = table.LookFor(lower.Filled());
    return TimeInterval(static_cast<int64_t>((seconds ? *seconds : table.Default()) * 1000000));
}

MastheadHeaderReceiver& MastheadHeaderSetMaker::operator()(MastheadHeaderSet& set, uint32_t expectedVersion)
{
    m_set = &set;
    set.expectedVersion = expectedVersion;
    return *this;
}

void MastheadHeaderSetMaker::Reset()
{
    m_guard.Reset();
    if (m_set)
        m_set->Reset();
}

bool MastheadHeaderSetMaker::TestRelevance()
{
    m_guard.Test();
    return m_guard.IsRelevant();
}

DataReceiver& MastheadHeaderSetMaker::StartField(uint64_t, ConstData name)
{
    const uint32_t* field = Headers().LookFor(name);
    if (!field || !m_set)
        return DataReceiver::Ignore();
    if (*field == fOmitSite)
        m_set->GetOmitCount();  // moves the previous value into the list
    const uint32_t which = *field;
    return m_collector([this, which](const std::string& value, bool cut) { Apply(which, value, cut); });
}

void MastheadHeaderSetMaker::Apply(uint32_t field, const std::string& value, bool cut)
{
    MastheadHeaderSet& set = *m_set;
    const ConstData bytes = BytesOf(value);
    if (BufferMaster* text = TextField(set, field)) {
        text->Clear();
        *text << bytes;
        return;
    }
    if (uint32_t* number = NumberField(set, field)) {
        if (!cut)
            PutWhole(m_integer(*number), bytes);
        return;
    }
    switch (field) {
    case fRelevance:
        PutWhole(m_guard, bytes);
        set.relevance = Utf8Ref(bytes);
        break;
    case fTLSCiphers:
        set.tlsCiphers = Utf8Ref(bytes);
        break;
    case fDownloadHashes:
        set.downloadHashAlgorithmsText = value;
        break;
    case fSignatureHashes:
        set.signatureHashAlgorithmsText = value;
        break;
    case fVersion: {
        uint32_t declared = 0;
        IntegerMaker check;
        PutWhole(check(declared), bytes);
        if (cut || !check.DigitSeen() || check.Invalid())
            break;
        if (declared == set.expectedVersion)
            set.versionComparison = VersionComparison::expected;
        else if (set.versionComparison == VersionComparison::none)
            set.versionComparison = declared < set.expectedVersion ? VersionComparison::older : VersionComparison::newer;
        break;
    }
    case fUpdatePeriod:
        set.updatePeriod = MastheadUpdatePeriod(bytes);
        break;
    case fCertificateMaxValidity:
        set.clientCertificateMaxValidity = TextToInterval(bytes);
        break;
    case fCertificateRefreshBefore:
        set.clientCertificateRefreshBefore = TextToInterval(bytes);
        break;
    default:
        break;
    }
}
