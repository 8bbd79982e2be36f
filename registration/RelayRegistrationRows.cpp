#include "registration/RelayRegistrationRows.h"

#include "core/IPAddressText.h"
#include "core/IPSubnetText.h"
#include "text/EncodingCast.h"

namespace RelayRegistrationRows {

const char* const cInsertOrReplace =
    "INSERT OR REPLACE INTO COMPUTER_REGISTRATIONS (ComputerID, ParentID, IsRelay, IsProxyDevice, "
    "IsWakeOnLANForwarder, IPAddress, Subnet, MACAddress, ClientVersion, RelayVersion, PersistentIPAddress, "
    "PersistentSubnet, RegistrationTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

const char* const cSelectAll =
    "SELECT ComputerID, ParentID, IsRelay, IsProxyDevice, IsWakeOnLANForwarder, IPAddress, Subnet, MACAddress, "
    "ClientVersion, RelayVersion, PersistentIPAddress, PersistentSubnet, RegistrationTime "
    "FROM COMPUTER_REGISTRATIONS ORDER BY ComputerID";

namespace {

void BindText(sqlite3_stmt* s, int index, ConstData text) { SQLite::bind(s, index, text); }

void BindVersion(sqlite3_stmt* s, int index, const WinVersion& version)
{
    if (version == WinVersion()) {
        SQLite::bind_null(s, index);
        return;
    }
    const std::string text = version.AsString();
    SQLite::bind_blob(s, index, ConstData(text.data(), text.size()), SQLITE_TRANSIENT);
}

bool IsNull(sqlite3_stmt* s, int index) { return SQLite::column_type(s, index) == SQLITE_NULL; }

ConstData ColumnBytes(sqlite3_stmt* s, int index) { return SQLite::column_blob(s, index); }

}  // namespace

SQLite::AutoDatabase Open(const FileLocation& database)
{
    return OpenSQLiteDatabase(database, TimeInterval(INT64_MAX), ReadWriteConnection);
}

void Bind(sqlite3_stmt* s, const ClientRegistration& r)
{
    SQLite::bind(s, 1, r.m_ComputerID);
    SQLite::bind(s, 2, r.m_ParentID);
    SQLite::bind(s, 3, r.m_IsRelay);
    SQLite::bind(s, 4, r.m_IsProxyDevice);
    SQLite::bind(s, 5, r.m_IsWakeOnLANForwarder);
    BindText(s, 6, IPAddressToText(r.m_IPAddress));
    for (int i = 7; i <= 12; ++i)
        SQLite::bind_null(s, i);
    if (!r.m_Subnet.IsNull())
        BindText(s, 7, IPSubnetToText(r.m_Subnet.Value()));
    if (!r.m_MACAddress.IsNull())
        BindText(s, 8, MACAddressToText(r.m_MACAddress.Value()));
    BindVersion(s, 9, r.m_ClientVersion);
    BindVersion(s, 10, r.m_RelayVersion);
    if (!r.m_PersistentIPAddress.IsNull())
        BindText(s, 11, IPAddressToText(r.m_PersistentIPAddress.Value()));
    if (!r.m_PersistentSubnet.IsNull())
        BindText(s, 12, IPSubnetToText(r.m_PersistentSubnet.Value()));
    SQLite::bind(s, 13, r.m_RegistrationTime);
}

ClientRegistration Read(sqlite3_stmt* s)
{
    ClientRegistration r;
    r.m_ComputerID = SQLite::column<uint64_t>(s, 0);
    r.m_ParentID = SQLite::column<uint64_t>(s, 1);
    r.m_IsRelay = SQLite::column<bool>(s, 2);
    r.m_IsProxyDevice = SQLite::column<bool>(s, 3);
    r.m_IsWakeOnLANForwarder = SQLite::column<bool>(s, 4);
    if (!IsNull(s, 5))
        r.m_IPAddress = TextToIPAddress(ColumnBytes(s, 5));
    if (!IsNull(s, 6))
        r.m_Subnet = TextToIPSubnet(ColumnBytes(s, 6));
    if (!IsNull(s, 7))
        r.m_MACAddress = TextToMACAddress(ColumnBytes(s, 7));
    if (!IsNull(s, 8))
        r.m_ClientVersion = WinVersionFromString(ColumnBytes(s, 8));
    if (!IsNull(s, 9))
        r.m_RelayVersion = WinVersionFromString(ColumnBytes(s, 9));
    if (!IsNull(s, 10))
        r.m_PersistentIPAddress = TextToIPAddress(ColumnBytes(s, 10));
    if (!IsNull(s, 11))
        r.m_PersistentSubnet = TextToIPSubnet(ColumnBytes(s, 11));
    r.m_RegistrationTime = SQLite::column<Instant>(s, 12);
    return r;
}

}  // namespace RelayRegistrationRows
