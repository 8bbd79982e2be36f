#include "registration/LegacyRegistrationList.h"

#include <vector>

#include "core/AsciiNumerals.h"
#include "core/IPAddressText.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/FileItem.h"
#include "platform/FileLineLoop.h"
#include "platform/FileOperations.h"
#include "platform/SQLite.h"
#include "registration/ClientRegisterConfiguration.h"
#include "registration/RelayRegistrationList.h"
#include "registration/RelayRegistrationRows.h"
#include "text/EncodingCast.h"

namespace {

const unsigned cFieldCount = 17;
// No valid line comes near this; a longer one is not held whole, only its start is logged.
const size_t cLineLimit = 1 << 20;
const size_t cLoggedLimit = 1024;

class InvalidLegacyLine : public DebuggableException {};

std::vector<ConstData> Fields(ConstData line)
{
    std::vector<ConstData> fields;
    const unsigned char* start = line.Start();
    for (const unsigned char* p = line.Start(); p != line.End(); ++p)
        if (*p == '\t' || *p == '\r' || *p == '\n') {
            fields.emplace_back(start, p);
            start = p + 1;
        }
    fields.emplace_back(start, line.End());
    fields.resize(cFieldCount > fields.size() ? cFieldCount : fields.size());
    return fields;
}

uint32_t Optional32(ConstData text) { return text.IsEmpty() ? 0 : ReadAsciiDecimalNumeral(text); }
uint64_t Optional64(ConstData text) { return text.IsEmpty() ? 0 : ReadAsciiDecimalNumeral64(text); }
bool OptionalFlag(ConstData text) { return Optional32(text) != 0; }

LegacyClientRegistration ParseLine(ConstData line)
{
    const std::vector<ConstData> f = Fields(line);
    LegacyClientRegistration r;
    r.m_ComputerID = ReadAsciiDecimalNumeral64(f[0]);
    ConstData address = f[1];
    const ConstData relayPrefix("Relay:");
    if (address.StartsWith(relayPrefix)) {
        r.m_IsViaRelay = true;
        address = ConstData(address.Start() + relayPrefix.Length(), address.End());
    }
    if (address.IsEmpty())
        throw InvalidLegacyLine();
    r.m_IPAddress = TextToIPAddress(address);
    r.m_Number3 = ReadAsciiDecimalNumeral(f[2]);
    r.m_RegistrationTime = ReadAsciiDecimalNumeral(f[3]);
    r.m_Number5 = Optional32(f[4]);
    r.m_Flag6 = OptionalFlag(f[5]);
    r.m_Number7 = Optional32(f[6]);
    r.m_IsRelay = OptionalFlag(f[7]);
    r.m_ParentID = Optional64(f[8]);
    r.m_Number10 = Optional32(f[9]);
    r.m_Number11 = Optional64(f[10]);
    r.m_Flag12 = OptionalFlag(f[11]);
    r.m_Number13 = Optional32(f[12]);
    if (!f[13].IsEmpty())
        r.m_Subnet = TextToIPSubnet(f[13]);
    if (!f[14].IsEmpty())
        r.m_MACAddress = TextToMACAddress(f[14]);
    r.m_IsWakeOnLANForwarder = OptionalFlag(f[15]);
    r.m_IsProxyDevice = OptionalFlag(f[16]);
    return r;
}

void Critical(const std::string& text)
{
    if (IsLogging(U8("critical")))
        LogStreamHandler(U8("critical"), U8("")) << text;
}

void BindLegacy(sqlite3_stmt* s, const LegacyClientRegistration& r)
{
    SQLite::bind(s, 1, r.m_ComputerID);
    SQLite::bind(s, 2, r.m_ParentID);
    SQLite::bind(s, 3, r.m_IsRelay);
    SQLite::bind(s, 4, r.m_IsProxyDevice);
    SQLite::bind(s, 5, r.m_IsWakeOnLANForwarder);
    SQLite::bind(s, 6, static_cast<ConstData>(IPAddressToText(r.m_IPAddress)));
    SQLite::bind_null(s, 7);
    SQLite::bind_null(s, 8);
    if (!r.m_Subnet.IsNull())
        SQLite::bind(s, 7, static_cast<ConstData>(IPSubnetToText(r.m_Subnet.Value())));
    if (!r.m_MACAddress.IsNull())
        SQLite::bind(s, 8, static_cast<ConstData>(MACAddressToText(r.m_MACAddress.Value())));
    SQLite::bind(s, 9, static_cast<uint64_t>(r.m_RegistrationTime));
}

const char* const cInsertLegacy =
    "INSERT OR REPLACE INTO COMPUTER_REGISTRATIONS (ComputerID, ParentID, IsRelay, IsProxyDevice, "
    "IsWakeOnLANForwarder, IPAddress, Subnet, MACAddress, RegistrationTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

}  // namespace

std::map<uint64_t, LegacyClientRegistration> ReadRegistrationList(const FileLocation& location)
{
    std::map<uint64_t, LegacyClientRegistration> registrations;
    FileReadingPath path(location, false);
    unsigned char buffer[1024];
    FileLineLoop loop(Data(buffer, buffer + sizeof buffer), path, 0, IANANamedTextEncoding(ConstData("UTF-8")), false);
    std::string line;
    bool pending = false;
    bool overlong = false;
    const auto parse = [&]() {
        try {
            if (overlong)
                throw InvalidLegacyLine();
            LegacyClientRegistration r = ParseLine(ConstData(line.data(), line.size()));
            registrations[r.m_ComputerID] = r;
        } catch (...) {
            if (IsLogging(U8("critical")))
                LogStreamHandler(U8("critical"), U8(""))
                    << "Invalid line in registration list file " << location.PathRef() << ": "
                    << (overlong ? line.substr(0, cLoggedLimit) + "..." : line);
        }
        line.clear();
        pending = false;
        overlong = false;
    };
    while (!loop.AtEnd()) {
        const AutoUString<UTF8> piece = loop.TextWithoutEnding<UTF8>();
        if (line.size() + piece.Ref().SizeInUnits() > cLineLimit)
            overlong = true;
        if (!overlong)
            line.append(reinterpret_cast<const char*>(piece.Ref().begin()), piece.Ref().SizeInUnits());
        pending = true;
        if (!loop.Ending().IsEmpty())
            parse();
        ++loop;
    }
    if (pending && (!line.empty() || overlong))
        parse();
    return registrations;
}

void MigrateRelayRegistrationList(const ClientRegisterConfiguration& configuration)
{
    InitializeRelayRegistrationDatabase(configuration.RegListDatabase());
    const FileLocation list = configuration.RegListLocation();
    UnixPlatform::UnixFileInfo info;
    if (info.Set(list) != 0)
        return;
    Critical("Migrating registration list");
    SQLite::AutoDatabase db = RelayRegistrationRows::Open(configuration.RegListDatabase());
    SQLite::AutoStmt insert = SQLite::prepare(db, cInsertLegacy);
    SQLite::Transaction transaction(db, SQLite::Transaction::deferred);
    for (const auto& entry : ReadRegistrationList(list)) {
        try {
            BindLegacy(insert, entry.second);
            SQLite::Stepper run(insert);
            sqlite3_reset(insert);
        } catch (...) {
            sqlite3_reset(insert);
            if (IsLogging(U8("critical")))
                LogStreamHandler(U8("critical"), U8(""))
                    << "Unable to migrate registration for computer: " << entry.first << ": "
                    << MakeDiagnosticMessage();
        }
    }
    transaction.Commit();
    ForceNonexistence(list);
    Critical("Registration list migration complete");
}
