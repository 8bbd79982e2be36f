/*
 * Declares the helpers and test doubles the mailbox tests share. Descendants answers registration
 * questions from a fixed set of computer ids, HeardMailboxes records announcements for later
 * checks, and TemporaryDirectory provides a directory that lives as long as the object. The small
 * converters let tests write versions, hashes and byte strings inline.
 */
#pragma once
// Shared helpers of the mailbox tests: hex texts, a SHA-1 value from its hex, a temporary directory, and
// small records.

#include <set>
#include <string>
#include <vector>

#include "core/ConstData.h"
#include "mailbox/MailboxRecords.h"
#include "mailbox/MailboxState.h"
#include "registration/ClientRegistrationList.h"

namespace mailboxtest {

std::string Hex(const std::string& bytes);
// Spaces in the text are ignored.
std::string Unhex(const std::string& hex);
OpenSSLHashValue SHA1(const std::string& hex);
ManyVersion Version(std::initializer_list<uint32_t> parts);
std::vector<unsigned char> Bytes(const std::string& text);
std::string Str(const UStringRef<UTF8>& text);
UStringRef<UTF8> Ref(const std::string& text);

// Owns the directory: the destructor deletes it with its contents. Copying is disabled, and moving
// with it, because two owners would delete the same path.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::string& Path() const { return m_path; }
    // Only joins the path and creates nothing, so nested names such as mailbox/Mailboxes.db work
    // too.
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
// The command's exit status (system(3)); -1 when it could not run.
int RunCommand(const std::string& command);

// A response of two files and two computers (one without references), version 2.
MailboxResponse SampleResponse();

// Only the descendant questions are asked of the registrations here.
class Descendants : public ClientRegistrationList {
public:
    explicit Descendants(std::set<uint64_t> ids) : ClientRegistrationList(TimeInterval()), m_ids(std::move(ids)) {}
    bool IsDescendant(uint64_t id) override { return m_ids.count(id) != 0; }
    std::vector<uint64_t> AllDescendants() override { return {m_ids.begin(), m_ids.end()}; }
    // The result is a set, so repeats collapse and the ids come out ascending: with 10 and 11
    // known, asking for 11, 99, 10, 11 gives 10, 11.
    std::set<uint64_t> SelectDescendants(const std::vector<uint64_t>& ids) override
    {
        std::set<uint64_t> found;
        for (uint64_t id : ids)
            if (IsDescendant(id))
                found.insert(id);
        return found;
    }
    // The result is a vector, so the order of the question and its repeats are kept: with only 10
    // known, asking for 99, 10, 77, 99 gives 99, 77, 99.
    std::vector<uint64_t> SelectNonDescendants(const std::vector<uint64_t>& ids) override
    {
        std::vector<uint64_t> found;
        for (uint64_t id : ids)
            if (!IsDescendant(id))
                found.push_back(id);
        return found;
    }

    // Apart from Exists, which follows the id set, the overrides from here on satisfy the
    // interface with fixed answers. Register and the Try methods leave their output arguments
    // untouched, so a caller must not rely on them after a 0 or false.
    uint32_t LocalServerID() override { return 0; }
    uint64_t Register(RegisterMeRequest&, const IPAddressUnified&, bool*, uint32_t*, uint32_t*, bool*) override
    {
        return 0;
    }
    void Invalidate(uint64_t) override {}
    uint32_t ChildCount(uint64_t) override { return 0; }
    uint32_t ChildRelayCount(uint64_t) override { return 0; }
    bool Exists(uint64_t id) override { return IsDescendant(id); }
    bool IsRelay(uint64_t) override { return false; }
    bool IsDirectChildOf(uint64_t, uint64_t) override { return false; }
    ClientRoute FirstHopTo(uint64_t) override { return {}; }
    ClientRoutes DirectChildren() override { return {}; }
    ClientRoutes RouteWakeOnLAN(const IPSubnetUnified&) override { return {}; }
    MailboxRoutes RouteMailboxes(const std::vector<MailboxVersion>&) override { return {}; }
    std::vector<ClientRegistration> AllRegistrations() override { return {}; }
    bool TryRegistration(uint64_t, ClientRegistration&) override { return false; }
    bool TryIPAddress(uint64_t, IPAddressUnified&) override { return false; }
    bool TryIPAddressAndRelayVersion(uint64_t, IPAddressUnified&, WinVersion&) override { return false; }
    bool TryServerURL(uint8_t, URL&) override { return false; }
    void GetReplicationServerList(ReplicationServerList&) override {}

private:
    std::set<uint64_t> m_ids;
};

// Keeps every announcement of new mailboxes, in order.
class HeardMailboxes : public NewMailboxListener {
public:
    // Stores one entry per call, so a test can tell a single announcement of two computers from
    // two announcements of one.
    void NewMailboxes(const std::vector<MailboxVersion>& versions) override { heard.push_back(versions); }
    std::vector<std::vector<MailboxVersion>> heard;
};

}  // namespace mailboxtest
