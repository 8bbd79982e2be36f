// Mailbox database benchmark (bench/mailbox.sh): Commit of one gathered response of many computers with many
// files each, GetMailboxes of all of them, and the same rows loaded by the sqlite3 command in one transaction
// into a database of the same schema, for scale. Works in a temporary directory that is also KIV_ROOT.
//
// Usage: kiv_mailbox_bench [COMPUTERS [FILES]]   (defaults 1000 and 20)

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/HexEncoder.h"
#include "formats/DataSerialize.h"
#include "mailbox/MailboxResponseFormat.h"
#include "mailbox/RelayMailboxDatabase.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

std::string Hex(const std::string& bytes) { return HexEncode(ConstData(bytes.data(), bytes.size())); }

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

OpenSSLHashValue Digest(uint64_t n)
{
    unsigned char bytes[20] = {};
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(n >> (8 * i));
    return OpenSSLHashValue(ConstData(bytes, bytes + 20), 64);
}

}  // namespace

int main(int argc, char** argv)
{
    const uint64_t computers = argc > 1 ? std::stoull(argv[1]) : 1000;
    const uint64_t filesEach = argc > 2 ? std::stoull(argv[2]) : 20;

    char pattern[] = "/tmp/kivmailboxbench.XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const std::string root = pattern;
    ::setenv("KIV_ROOT", root.c_str(), 1);

    MailboxResponse response(NullOr<Instant>(Instant(1796083200LL * 1000000)));
    std::vector<uint64_t> ids;
    for (uint64_t c = 1; c <= computers; ++c) {
        std::vector<MailboxFileReference> references;
        for (uint64_t f = 0; f < filesEach; ++f) {
            const uint64_t fileID = c * filesEach + f;
            response.files[fileID] =
                MailboxFile(fileID, Digest(fileID),
                            {{U8("Name"), U8("action.fxf")}, {U8("Type"), U8("FILE")}, {U8("Size"), U8("4096")}});
            references.emplace_back(fileID, std::vector<unsigned char>(32, 0xA5));
        }
        ManyVersion version;
        version.parts[0] = 3;
        response.computers.emplace_back(c, version, Instant(1797000000LL * 1000000),
                                        std::vector<unsigned char>(256, 0x5A), 672, 7, std::move(references));
        ids.push_back(c);
    }

    const FileLocation base(Ref(root + "/mailbox"));
    RelayMailboxDatabase store(base);
    auto start = std::chrono::steady_clock::now();
    store.Commit(response);
    const double commitTime = Seconds(start);
    start = std::chrono::steady_clock::now();
    const MailboxResponse read = store.GetMailboxes(ids);
    const double readTime = Seconds(start);

    // The same rows as SQL text for the sqlite3 command, in one transaction.
    const std::string script = root + "/load.sql";
    {
        std::ofstream sql(script);
        sql << RelayMailboxDatabase::referenceSchema << "\nBEGIN;\n";
        for (const auto& entry : response.files) {
            std::string attributes;
            StringReceiver collect(attributes);
            DataSerializeDetail::WriteCount(collect, entry.second.attributes.size());
            for (const auto& attribute : entry.second.attributes)
                DataSerialize(collect, attribute);
            sql << "INSERT INTO FILES VALUES (" << entry.first << ", '" << entry.second.sha1.AsHexString() << "', X'"
                << Hex(attributes) << "');\n";
        }
        for (const auto& c : response.computers) {
            sql << "INSERT INTO COMPUTERS VALUES (" << c.computerID << ", X'" << Hex(DataSerialize(c.version))
                << "', 1797000000, X'" << std::string(512, 'A') << "', 7, 672);\n";
            for (const auto& r : c.files)
                sql << "INSERT INTO COMPUTER_FILES VALUES (" << c.computerID << ", " << r.fileID << ", X'"
                    << std::string(64, 'A') << "');\n";
        }
        sql << "COMMIT;\n";
    }
    start = std::chrono::steady_clock::now();
    const int status = std::system(("sqlite3 '" + root + "/tool.db' < '" + script + "'").c_str());
    const double toolTime = Seconds(start);

    std::printf("Commit %llu computers x %llu files: %.3f s\n", static_cast<unsigned long long>(computers),
                static_cast<unsigned long long>(filesEach), commitTime);
    std::printf("GetMailboxes of %llu: %.3f s (%zu computers, %zu files)\n", static_cast<unsigned long long>(computers),
                readTime, read.computers.size(), read.files.size());
    std::printf("sqlite3 loading the same rows in one transaction: %.3f s%s\n", toolTime,
                status == 0 ? "" : " (failed)");
    std::printf("Commit / sqlite3: %.2f\n", toolTime > 0 ? commitTime / toolTime : 0.0);
    ::nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return status == 0 ? 0 : 1;
}
