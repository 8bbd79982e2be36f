#include "registration/RegisterMeRequest.h"

#include <string>

#include "core/AsciiNumerals.h"
#include "formats/URLInfo.h"
#include "formats/URLQueryBuilder.h"
#include "http/server/cgi/CGIUtility.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "registration/ClientRegisterVocabulary.h"
#include "text/EncodingCast.h"
#include "text/PercentCoding.h"
#include "text/UStringRefIgnoringCase.h"

using namespace ClientRegisterVocabulary;

namespace {

ConstData Bytes(const UStringRef<UTF8>& text) { return EncodingCast<ConstData>(text); }

uint32_t Read32(const UStringRef<UTF8>& text) { return ReadAsciiDecimalNumeral32WithDefault(Bytes(text), 0); }
uint64_t Read64(const UStringRef<UTF8>& text) { return ReadAsciiDecimalNumeral64WithDefault(Bytes(text), 0); }

// The text as URLQueryBuilder::Encode writes it, appended. The names, numbers and versions of a forwarding query
// need no escape, so they are copied as they are instead of through an encoded copy of their own.
void AppendEncoded(std::string& out, const UStringRef<UTF8>& text)
{
    const ByteSet& kept = URLQueryBuilder::ElementSet();
    for (const unsigned char* p = text.begin(); p != text.end(); ++p) {
        if (*p == ' ' || !kept.Contains(*p)) {
            const URLEncodedString encoded = URLQueryBuilder::Encode(text);
            out.append(reinterpret_cast<const char*>(encoded.Data().begin), encoded.Data().Length());
            return;
        }
    }
    out.append(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

// One element, joined as URLQueryBuilder::Add joins them.
void AddElement(std::string& query, const UStringRef<UTF8>& name, const UStringRef<UTF8>& value)
{
    if (!query.empty()) query += '&';
    AppendEncoded(query, name);
    query += '=';
    AppendEncoded(query, value);
}

void AddElement(std::string& query, const UStringRef<UTF8>& name, ConstData value)
{
    AddElement(query, name, EncodingCast<UTF8>(value));
}

void Choose(std::vector<WakeOnLANAdapterInfo>& adapters, const NullOr<WakeOnLANAdapterInfo>& adapter)
{
    adapters.clear();
    if (!adapter.IsNull())
        adapters.push_back(adapter.Value());
}

NullOrConstRef<WakeOnLANAdapterInfo> First(const std::vector<WakeOnLANAdapterInfo>& adapters)
{
    if (adapters.empty())
        return NullOrConstRef<WakeOnLANAdapterInfo>();
    return NullOrConstRef<WakeOnLANAdapterInfo>(adapters.front());
}

}  // namespace

RegisterMeRequest::RegisterMeRequest(const URL& url, const HTTPHeaders& headers)
    : RegisterMeRequest(CGIUtility::GetNameValuePairs(URLInfo(url).Query()), headers)
{
}

RegisterMeRequest::RegisterMeRequest(const std::vector<URLQueryParameter>& pairs, const HTTPHeaders& headers)
{
    ReadHeaders(headers);
    for (const auto& pair : pairs) ReadParameter(pair.name.Ref(), pair.value.Ref());
    m_PersistentAdapters = m_Adapters;
}

void RegisterMeRequest::ReadHeaders(const HTTPHeaders& headers)
{
    const UStringRef<UTF8> serial = headers.ValueOrEmpty(cDeploymentSerialNumberHeader);
    if (!serial.IsEmpty())
        m_DeploymentSerialNumber = Read32(serial);
    m_RegisterSignature = headers.ValueOrEmpty(cRegisterSignatureHeader);
    m_MACList = headers.ValueOrEmpty(cRegisterMACListHeader);
    m_HardwareInfo = PercentDecodeUTF8(headers.ValueOrEmpty(cRegisterHardwareInfoHeader));
    m_HardwareTypeFlag = headers.ValueOrEmpty(cRegisterHardwareTypeHeader) == U8("1");
    m_PersistentConnection = !headers.ValueOrEmpty(cPersistentConnectionHeader).IsEmpty();
    m_PersistentAddress = headers.ValueOrEmpty(cPersistentAddressHeader);
    m_PersistentSubnet = headers.ValueOrEmpty(cPersistentSubnetHeader);
    m_RelayChain = !headers.ValueOrEmpty(cRelayChainHeader).IsEmpty();
}

void RegisterMeRequest::ReadParameter(const UStringRef<UTF8>& name, const UStringRef<UTF8>& value)
{
    if (EqualIgnoringCase(name, cRequestType))
        m_InvalidateAndReRegister = EqualIgnoringCase(value, cInvalidateAndReRegisterMe);
    else if (EqualIgnoringCase(name, cClientVersion))
        m_ClientVersion = WinVersionFromString(value);
    else if (EqualIgnoringCase(name, cRelayVersion))
        m_RelayVersion = WinVersionFromString(value);
    else if (EqualIgnoringCase(name, cBody))
        m_ComputerID = Read64(value);
    else if (EqualIgnoringCase(name, cSequenceNumber))
        m_SequenceNumber = Read32(value);
    else if (EqualIgnoringCase(name, cMinRelayVersion))
        m_MinRelayVersion = WinVersionFromString(value);
    else if (EqualIgnoringCase(name, cMinHops))
        m_MinHops = Read32(value);
    else if (EqualIgnoringCase(name, cMaxHops))
        m_MaxHops = Read32(value);
    else if (EqualIgnoringCase(name, cRoot))
        m_Root = URL(value);
    else if (EqualIgnoringCase(name, cRequiresProxy))
        m_RequiresProxy = Read32(value) != 0;
    else if (EqualIgnoringCase(name, cParentID))
        m_ParentID = Read64(value);
    else if (EqualIgnoringCase(name, cMaxChildren))
        m_MaxChildren = Read32(value);
    else if (EqualIgnoringCase(name, cMaxRelayChildren))
        m_MaxRelayChildren = Read32(value);
    else if (EqualIgnoringCase(name, cIsRelay))
        m_IsRelay = Read32(value) != 0;
    else if (EqualIgnoringCase(name, cAdapterInfo) || EqualIgnoringCase(name, cAdapterIpv6)) {
        try {
            m_Adapters.push_back(TextToWakeOnLANAdapterInfo(value));
        } catch (...) {
            if (IsLogging(U8("debug")))
                LogStreamHandler(U8("debug"), U8("")) << U8("Invalid wake-on-LAN adapter info: ") << value;
        }
    }
}

URLEncodedString RegisterMeRequest::ForwardingQuery() const
{
    std::string query;
    query.reserve(160);
    AddElement(query, cRequestType, m_InvalidateAndReRegister ? cInvalidateAndReRegisterMe : cRegisterMe60);
    AddElement(query, cClientVersion, m_ClientVersion.AsUString().Ref());
    AddElement(query, cBody, MakeAsciiDecimalNumeral64(m_ComputerID));
    AddElement(query, cSequenceNumber, MakeAsciiDecimalNumeral(m_SequenceNumber));
    if (m_RequiresProxy)
        AddElement(query, cRequiresProxy, U8("1"));
    if (m_ParentID != 0)
        AddElement(query, cParentID, MakeAsciiDecimalNumeral64(m_ParentID));
    if (m_MaxChildren != 0)
        AddElement(query, cMaxChildren, MakeAsciiDecimalNumeral(m_MaxChildren));
    if (m_MaxRelayChildren != 0)
        AddElement(query, cMaxRelayChildren, MakeAsciiDecimalNumeral(m_MaxRelayChildren));
    if (m_IsRelay)
        AddElement(query, cIsRelay, U8("1"));
    if (m_RelayVersion != WinVersion())
        AddElement(query, cRelayVersion, m_RelayVersion.AsUString().Ref());
    for (const auto& adapter : m_Adapters)
        AddElement(query, cAdapterInfo, WakeOnLANAdapterInfoToText(adapter));
    return URLEncodedString(UStringRef<UTF8>(reinterpret_cast<const unsigned char*>(query.data()),
                                             reinterpret_cast<const unsigned char*>(query.data()) + query.size()));
}

void RegisterMeRequest::ChooseAdapter(const NullOr<WakeOnLANAdapterInfo>& adapter) { Choose(m_Adapters, adapter); }

NullOrConstRef<WakeOnLANAdapterInfo> RegisterMeRequest::ChosenAdapter() const { return First(m_Adapters); }

void RegisterMeRequest::ChoosePersistentAdapter(const NullOr<WakeOnLANAdapterInfo>& adapter)
{
    Choose(m_PersistentAdapters, adapter);
}

NullOrConstRef<WakeOnLANAdapterInfo> RegisterMeRequest::ChosenPersistentAdapter() const
{
    return First(m_PersistentAdapters);
}
