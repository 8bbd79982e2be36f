#pragma once

// RegisterMeRequest: a ClientRegister registration parsed from the request's URL query and headers. The
// registration plug-in completes some fields (parent, limits, the chosen adapters, the local-client mark),
// forwards it to the parent with ForwardingQuery and records it as a ClientRegistration.
//
// The two adapter vectors double as holders of the chosen adapter: until a choice they hold every adapter the
// request named, in parameter order; after ChooseAdapter (ChoosePersistentAdapter) the chosen one alone, or
// nothing. The chosen adapter is always the first element.

#include <cstdint>
#include <vector>

#include "core/NullOr.h"
#include "core/WinVersion.h"
#include "formats/URL.h"
#include "formats/URLEncodedString.h"
#include "formats/URLQueryParameter.h"
#include "http/server/HTTPHeaders.h"
#include "registration/WakeOnLANAdapterInfo.h"
#include "text/CopiedUString.h"

class RegisterMeRequest {
public:
    // Throws NoQueryError when the URL has no query. Bad numerals read as 0, bad versions as 0.0.0.0; a bad
    // adapter text is dropped with a "debug" line.
    RegisterMeRequest(const URL& url, const HTTPHeaders& headers);
    // The same from the query's pairs as CGIUtility::GetNameValuePairs splits them, for a caller that has
    // split the query already.
    RegisterMeRequest(const std::vector<URLQueryParameter>& pairs, const HTTPHeaders& headers);

    URLEncodedString ForwardingQuery() const;

    void ChooseAdapter(const NullOr<WakeOnLANAdapterInfo>& adapter);
    NullOrConstRef<WakeOnLANAdapterInfo> ChosenAdapter() const;
    void ChoosePersistentAdapter(const NullOr<WakeOnLANAdapterInfo>& adapter);
    NullOrConstRef<WakeOnLANAdapterInfo> ChosenPersistentAdapter() const;

    uint64_t m_ComputerID = 0;
    uint32_t m_SequenceNumber = 0;
    WinVersion m_ClientVersion;
    bool m_RequiresProxy = false;
    bool m_HardwareTypeFlag = false;
    bool m_InvalidateAndReRegister = false;
    uint32_t m_DeploymentSerialNumber = 0;
    CopiedUString<UTF8> m_RegisterSignature;
    CopiedUString<UTF8> m_MACList;
    CopiedUString<UTF8> m_HardwareInfo;
    bool m_PersistentConnection = false;
    CopiedUString<UTF8> m_PersistentAddress;
    CopiedUString<UTF8> m_PersistentSubnet;
    bool m_RelayChain = false;
    uint64_t m_ParentID = 0;
    bool m_IsRelay = false;
    WinVersion m_RelayVersion;
    std::vector<WakeOnLANAdapterInfo> m_Adapters;
    std::vector<WakeOnLANAdapterInfo> m_PersistentAdapters;
    WinVersion m_MinRelayVersion;
    uint32_t m_MinHops = 0;
    uint32_t m_MaxHops = 0;
    URL m_Root;
    uint32_t m_MaxChildren = 0;
    uint32_t m_MaxRelayChildren = 0;
    bool m_LocalClient = false;

private:
    void ReadHeaders(const HTTPHeaders& headers);
    void ReadParameter(const UStringRef<UTF8>& name, const UStringRef<UTF8>& value);
};
