#pragma once
// MastheadHeaderSet: the header fields of a masthead's signed content (site name, gather URL, serial
// number, update period, hash algorithms, TLS and FIPS requirements, ...) once a masthead has been read.
// Text fields of a fixed size keep the first bytes of their value; the hash-algorithm lists and the omit
// list are derived on first use, so those getters change the set (callers hold the owner's lock).
//
// It belongs to the site content formats, whose masthead reader (site/MastheadHeaderSetMaker.h) fills it;
// it is declared here, below them, because the masthead signature policies of this layer read it.

#include <cstdint>
#include <string>
#include <vector>

#include "core/Buffer.h"
#include "crypto/HashAlgorithms.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"
#include "text/time/TimeInterval.h"

enum class VersionComparison : int32_t { none = 0, older = 1, expected = 2, newer = 3 };

class MastheadHeaderSet {
public:
    MastheadHeaderSet();
    // Defaults with this gather URL (cut to its 256 bytes).
    explicit MastheadHeaderSet(const UStringRef<UTF8>& gatherURL);
    // Every field to its default; expectedVersion stays.
    void Reset();

    uint32_t GetOmitCount() const;
    UStringRef<UTF8> GetOmit(uint32_t index) const { return omitSites[index].Ref(); }
    const HashAlgorithms& GetDownloadHashAlgorithmList() const;
    const HashAlgorithms& GetSignatureHashAlgorithmList() const;
    bool DisableSHA1Downloads() const;
    bool DisableSHA1Signatures() const;

    static UStringRef<UTF8> Text(const BufferMaster& field);
    // "x-cadrel-site-gather-url".
    UStringRef<UTF8> GatherURL() const { return Text(gatherURL); }
    void SetGatherURL(const UStringRef<UTF8>& url);

    uint32_t expectedVersion = 2;
    BufferOfSize<256> organizationCommonName;
    BufferOfSize<256> organization;
    BufferOfSize<256> from;
    BufferOfSize<256> subject;
    BufferOfSize<256> webPage;
    BufferOfSize<256> siteBBS;
    BufferOfSize<256> siteLocation;
    BufferOfSize<256> gatherURL;
    BufferOfSize<256> siteName;
    TimeInterval updatePeriod;
    BufferOfSize<256> absoluteDirectory;
    BufferOfSize<256> date;
    BufferOfSize<512> assertion;
    BufferOfSize<512> codicil;
    BufferOfSize<256> reportURL;
    BufferOfSize<256> mirrorGatherURL;
    BufferOfSize<256> mirrorDownloadURL;
    BufferOfSize<256> registrationURL;
    CopiedUString<UTF8> relevance;
    BufferOfSize<32> actionLockController;
    BufferOfSize<32> actionLockInitial;
    mutable BufferOfSize<256> pendingOmitSite;
    mutable std::vector<CopiedUString<UTF8>> omitSites;
    mutable std::string downloadHashAlgorithmsText;
    mutable HashAlgorithms downloadHashAlgorithms;
    mutable std::string signatureHashAlgorithmsText;
    mutable HashAlgorithms signatureHashAlgorithms;
    CopiedUString<UTF8> tlsCiphers;
    uint32_t serialNumber = 0;
    VersionComparison versionComparison = VersionComparison::none;
    uint32_t uniqueSiteID = 0;
    uint32_t requireFIPSCryptography = 0;
    uint32_t requireTLS12 = 0;
    uint32_t archiveAllowUTF8 = 0;
    BufferOfSize<256> ywfCharset;
    BufferOfSize<256> reportCharset;
    BufferOfSize<8> minimumSupportedClientLevel;
    BufferOfSize<16> minimumSupportedRelayLevel;
    BufferOfSize<256> fallbackServer;
    TimeInterval clientCertificateMaxValidity;
    TimeInterval clientCertificateRefreshBefore;
};
