#pragma once
// MastheadParams: the deployment options of a masthead's header fields as typed values (port, gather
// interval, action-lock rules, encodings, cryptography and TLS requirements, minimum levels, fallback
// server, client-certificate periods). A plain value; the defaults hold before any masthead is read.

#include <cstdint>

#include "core/ConstData.h"
#include "core/WinVersion.h"
#include "trust/MastheadHeaderSet.h"
#include "text/CopiedUString.h"
#include "text/time/TimeInterval.h"

// 398 days.
constexpr TimeInterval cDefaultClientCertificateValidity = TimeInterval(398LL * 86400 * 1000000);

struct MastheadParams {
    MastheadParams();

    static const WinVersion WinVersionZero;

    uint32_t Port = 52311;
    uint32_t GatherInterval = 5;
    uint32_t ActionLockController = 0;
    uint32_t ActionLockInitialState = 2;
    uint32_t ActionLockInitialDuration = 5;
    CopiedUString<UTF8> ActionLockOmitSite;
    bool ArchiveAllowUTF8 = false;
    CopiedUString<UTF8> YwfCharset;
    CopiedUString<UTF8> ReportCharset;
    bool RequireFIPSCryptography = false;
    bool DisableSHA1Signatures = false;
    bool DisableSHA1Downloads = false;
    bool RequireTLS12 = false;
    CopiedUString<UTF8> MinimumSupportedClientLevel;
    CopiedUString<UTF8> MinimumSupportedRelayLevel;
    CopiedUString<UTF8> TLSCiphers;
    CopiedUString<UTF8> FallbackServer;
    TimeInterval ClientCertificateMaxValidity = cDefaultClientCertificateValidity;
    TimeInterval ClientCertificateRefreshBefore;
};

bool operator==(const MastheadParams& a, const MastheadParams& b);
inline bool operator!=(const MastheadParams& a, const MastheadParams& b) { return !(a == b); }

// The period of an update-frequency word; one day for a word the table lacks.
TimeInterval MakeMastheadPeriod(ConstData word);

// The parameters of a masthead's header set (its pending omit-site value is filed). A gather URL whose
// port is not a number throws the URL layer's error.
MastheadParams GetMastheadParameters(const MastheadHeaderSet& headers);
class MastheadItem;
MastheadParams GetMastheadParameters(const MastheadItem& item);
