#include "trust/MastheadHeaderSet.h"

#include "crypto/AllowableHashAlgorithms.h"
#include "trust/DelimitedStringLoop.h"

namespace {

UStringRef<UTF8> Utf8Ref(ConstData bytes) { return UStringRef<UTF8>(bytes.begin(), bytes.begin() + bytes.Length()); }
ConstData BytesOf(const std::string& bytes) { return ConstData(bytes.data(), bytes.size()); }

}  // namespace

MastheadHeaderSet::MastheadHeaderSet() { Reset(); }

MastheadHeaderSet::MastheadHeaderSet(const UStringRef<UTF8>& gatherURL) : MastheadHeaderSet() { SetGatherURL(gatherURL); }

void MastheadHeaderSet::SetGatherURL(const UStringRef<UTF8>& url)
{
    this->gatherURL.Clear();
    this->gatherURL << ConstData(url.begin(), url.SizeInUnits());
}

void MastheadHeaderSet::Reset()
{
    // expectedVersion keeps its value.
    for (BufferMaster* b : std::initializer_list<BufferMaster*>{
             &organizationCommonName, &organization, &from, &subject, &webPage, &siteBBS, &siteLocation, &gatherURL,
             &siteName, &absoluteDirectory, &date, &assertion, &codicil, &reportURL, &mirrorGatherURL,
             &mirrorDownloadURL, &registrationURL, &actionLockController, &actionLockInitial, &pendingOmitSite,
             &ywfCharset, &reportCharset, &minimumSupportedClientLevel, &minimumSupportedRelayLevel, &fallbackServer})
        b->Clear();
    updatePeriod = TimeInterval(86400LL * 1000000);
    relevance = CopiedUString<UTF8>();
    omitSites.clear();
    downloadHashAlgorithmsText.clear();
    downloadHashAlgorithms.clear();
    signatureHashAlgorithmsText.clear();
    signatureHashAlgorithms.clear();
    tlsCiphers = CopiedUString<UTF8>();
    serialNumber = 0;
    versionComparison = VersionComparison::none;
    uniqueSiteID = 0;
    requireFIPSCryptography = 0;
    requireTLS12 = 0;
    archiveAllowUTF8 = 0;
    clientCertificateMaxValidity = TimeInterval(0);
    clientCertificateRefreshBefore = TimeInterval(0);
}

UStringRef<UTF8> MastheadHeaderSet::Text(const BufferMaster& field) { return Utf8Ref(field.Filled()); }

uint32_t MastheadHeaderSet::GetOmitCount() const
{
    if (pendingOmitSite.FilledLength() != 0) {
        omitSites.emplace_back(Text(pendingOmitSite));
        pendingOmitSite.Clear();
    }
    return static_cast<uint32_t>(omitSites.size());
}

namespace {

// The list split once from its text; the default list when that gives nothing. Names the system does not
// know are left out here: the allow-lists would drop them anyway.
const HashAlgorithms& DerivedList(std::string& text, HashAlgorithms& list)
{
    if (!text.empty()) {
        DelimitedStringLoop loop;
        loop.Start(BytesOf(text), ';', U8(""));
        list.clear();
        for (const CopiedUString<UTF8>& item : loop.GetAllStringItems()) {
            try {
                list.push_back(item.Ref());
            } catch (const std::exception&) {
            }
        }
        text.clear();
    }
    if (list.empty())
        AllowableHashAlgorithms::PushDefaultAllowed(list);
    return list;
}

bool HasSHA1(const HashAlgorithms& list)
{
    for (const CopiedUString<UTF8>& name : list)
        if (name.Ref() == U8("sha1"))
            return true;
    return false;
}

}  // namespace

const HashAlgorithms& MastheadHeaderSet::GetDownloadHashAlgorithmList() const
{
    return DerivedList(downloadHashAlgorithmsText, downloadHashAlgorithms);
}

const HashAlgorithms& MastheadHeaderSet::GetSignatureHashAlgorithmList() const
{
    return DerivedList(signatureHashAlgorithmsText, signatureHashAlgorithms);
}

bool MastheadHeaderSet::DisableSHA1Downloads() const { return !HasSHA1(GetDownloadHashAlgorithmList()); }

bool MastheadHeaderSet::DisableSHA1Signatures() const { return !HasSHA1(GetSignatureHashAlgorithmList()); }
