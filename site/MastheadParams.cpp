/*
 * Turns a parsed masthead header set into the typed options of MastheadParams.
 * GetMastheadParameters starts from a default-constructed value and overwrites it field by field:
 * some header fields replace a default only when filled, others replace it unconditionally. The
 * gather interval and action-lock options become small integer codes, picked by the word tables
 * and comparisons here. Equality covers every field of the struct, so a new option has to be added
 * there as well as to the conversion.
 */
#include "site/MastheadParams.h"

#include "core/Ascii.h"
#include "core/IntegerMaker.h"
#include "core/TokenTable.h"
#include "formats/URLInfo.h"
#include "site/MastheadHeaderSetMaker.h"
#include "site/MastheadItem.h"
#include "site/SiteText.h"
#include "text/ProcessEncodings.h"

const WinVersion MastheadParams::WinVersionZero = WinVersion(0, 0, 0, 0, 4);

// The YWF default is the encoding name reported at the moment of construction, so two default
// values differ if that name changed in between.
MastheadParams::MastheadParams()
    : YwfCharset(Utf8Ref(GetYWFNamedTextEncoding().Name())), ReportCharset(U8("utf-8"))
{
}

bool operator==(const MastheadParams& a, const MastheadParams& b)
{
    return a.Port == b.Port && a.GatherInterval == b.GatherInterval && a.ActionLockController == b.ActionLockController &&
           a.ActionLockInitialState == b.ActionLockInitialState &&
           a.ActionLockInitialDuration == b.ActionLockInitialDuration &&
           a.ActionLockOmitSite.Ref() == b.ActionLockOmitSite.Ref() && a.ArchiveAllowUTF8 == b.ArchiveAllowUTF8 &&
           a.YwfCharset.Ref() == b.YwfCharset.Ref() && a.ReportCharset.Ref() == b.ReportCharset.Ref() &&
           a.RequireFIPSCryptography == b.RequireFIPSCryptography &&
           a.DisableSHA1Signatures == b.DisableSHA1Signatures && a.DisableSHA1Downloads == b.DisableSHA1Downloads &&
           a.RequireTLS12 == b.RequireTLS12 && a.MinimumSupportedClientLevel.Ref() == b.MinimumSupportedClientLevel.Ref() &&
           a.MinimumSupportedRelayLevel.Ref() == b.MinimumSupportedRelayLevel.Ref() &&
           a.TLSCiphers.Ref() == b.TLSCiphers.Ref() && a.FallbackServer.Ref() == b.FallbackServer.Ref() &&
           a.ClientCertificateMaxValidity.Microseconds() == b.ClientCertificateMaxValidity.Microseconds() &&
           a.ClientCertificateRefreshBefore.Microseconds() == b.ClientCertificateRefreshBefore.Microseconds();
}

TimeInterval MakeMastheadPeriod(ConstData word) { return MastheadUpdatePeriod(word); }

MastheadParams GetMastheadParameters(const MastheadHeaderSet& headers)
{
    MastheadParams p;

    // An empty gather URL, or one that names no port, leaves the default 52311.
    const ConstData gather = headers.gatherURL.Filled();
    if (!gather.IsEmpty()) {
        const URLInfo url(gather);
        if (url.HasPort())
            p.Port = url.Port();
    }

    // The position in this list is the stored GatherInterval, so the order is fixed, and the loop
    // bound 11 has to follow its length.
    static const char* const intervals[] = {"Fifteen Minutes", "Half Hour", "Hour",     "Eight Hours",
                                            "Half Day",        "Day",       "Two Days", "Week",
                                            "Two Weeks",       "Month",     "Two Months"};
    // Periods are compared, not words: a one-day period equals that of "Day" and gives 5. The loop
    // has no early exit, so the last equal entry wins; a period that equals none keeps the default
    // 5.
    for (uint32_t i = 0; i < 11; ++i)
        if (MakeMastheadPeriod(ConstData(intervals[i], std::char_traits<char>::length(intervals[i]))).Microseconds() ==
            headers.updatePeriod.Microseconds())
            p.GatherInterval = i;

    static const TokenTableAssociation<uint32_t> controllers[] = {
        {"client", 1}, {"console", 0}, {"nobody", 2}, {nullptr, 0}};
    static const TokenTable<uint32_t> controllerTable(controllers);
    const uint32_t* controller = controllerTable.LookFor(headers.actionLockController.Filled());
    // An unlisted word gives 0, the same as "console".
    p.ActionLockController = controller ? *controller : 0;

    const ConstData initial = headers.actionLockInitial.Filled();
    if (Ascii::EqualIgnoringCase(initial, ConstData("on"))) {
        p.ActionLockInitialState = 0;
    } else if (Ascii::EqualIgnoringCase(initial, ConstData("off"))) {
        p.ActionLockInitialState = 2;
    } else {
        // Other text is read as seconds and kept in whole minutes, rounded down: "3600" gives 60
        // and "90" gives 1. Empty or non-numeric text still selects state 1, with duration 0,
        // while "on" and "off" leave the default duration of 5.
        p.ActionLockInitialState = 1;
        uint32_t seconds = 0;
        IntegerMaker number;
        PutWhole(number(seconds), initial);
        p.ActionLockInitialDuration = (number.DigitSeen() && !number.Invalid()) ? seconds / 60 : 0;
    }

    // The second omit entry is the one used; with fewer than two the site stays empty.
    if (headers.GetOmitCount() >= 2)
        p.ActionLockOmitSite = headers.GetOmit(1);

    p.ArchiveAllowUTF8 = headers.archiveAllowUTF8 != 0;
    if (headers.ywfCharset.FilledLength() != 0)
        p.YwfCharset = MastheadHeaderSet::Text(headers.ywfCharset);
    if (headers.reportCharset.FilledLength() != 0)
        p.ReportCharset = MastheadHeaderSet::Text(headers.reportCharset);
    p.RequireFIPSCryptography = headers.requireFIPSCryptography != 0;
    p.DisableSHA1Downloads = headers.DisableSHA1Downloads();
    p.DisableSHA1Signatures = headers.DisableSHA1Signatures();
    p.RequireTLS12 = headers.requireTLS12 != 0;
    p.MinimumSupportedClientLevel = MastheadHeaderSet::Text(headers.minimumSupportedClientLevel);
    p.MinimumSupportedRelayLevel = MastheadHeaderSet::Text(headers.minimumSupportedRelayLevel);
    p.TLSCiphers = headers.tlsCiphers;
    p.FallbackServer = MastheadHeaderSet::Text(headers.fallbackServer);
    // Copied without a test, so the 398-day default gives way to whatever the header set holds.
    p.ClientCertificateMaxValidity = headers.clientCertificateMaxValidity;
    p.ClientCertificateRefreshBefore = headers.clientCertificateRefreshBefore;
    return p;
}

MastheadParams GetMastheadParameters(const MastheadItem& item) { return GetMastheadParameters(item.headers); }
