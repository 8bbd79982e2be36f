/*
 * Checks how MailboxState answers a request listing mailbox versions and which computers it then
 * queues for gathering. Each test builds a Fixture, whose database holds known versions and whose
 * registrations name the computers below this relay, drives the state through calls such as
 * ProcessRequest or QueueGather, and looks at the queue. TakeWork empties the queue and PeekAll
 * does not, so the order of these calls matters. The last test rebuilds a signed list from a
 * stored record and has the openssl tool verify it.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <set>

#include "MailboxTestSupport.h"
#include "core/StringReceiver.h"
#include "crypto/InstallCryptoServices.h"
#include "crypto/OpenSSLInitialization.h"
#include "mailbox/MailboxLocations.h"
#include "mailbox/MailboxState.h"
#include "mailbox/RelayMailboxDatabase.h"
#include "text/IANANamedTextEncoding.h"

using namespace mailboxtest;

namespace {

// Instant counts microseconds, hence the factor. The value is a whole second, so up to 999999
// microseconds can be added below without leaving that second.
const Instant kEpoch(1796083200LL * 1000000);
const Instant kSigned(1798000000LL * 1000000);

// Members are built in the order they are declared: the directory, the location inside it, the
// store, the registrations and last the state, which is given the other three. Moving one above
// something it uses would hand over an object that is not built yet.
struct Fixture {
    explicit Fixture(std::set<uint64_t> descendants) : registrations(std::move(descendants))
    {
        store.Commit(Locals());
        state.TakeWork();  // what the constructor queued
    }

    // The relay holds 2,2 for most computers; 15 holds 2,1 for the incomparable case.
    static MailboxResponse Locals()
    {
        MailboxResponse r{NullOr<Instant>(kEpoch)};
        for (uint64_t id : {10, 11, 12, 13, 14, 16, 17, 18, 19})
            r.computers.emplace_back(id, Version({2, 2}), kSigned);
        r.computers.emplace_back(15, Version({2, 1}), kSigned);
        return r;
    }

    TemporaryDirectory dir;
    FileLocation base{Ref(dir.File("mailbox"))};
    RelayMailboxDatabase store{base};
    Descendants registrations;
    MailboxState state{base, store, registrations};
};

MailboxRequest Request(NullOr<Instant> epoch, std::vector<MailboxVersion> child, std::vector<MailboxVersion> client = {})
{
    MailboxRequest r;
    r.actionSiteEpoch = epoch;
    r.mailboxVersions = std::move(child);
    r.clientVersions = std::move(client);
    return r;
}

std::vector<uint64_t> Served(const MailboxResponse& r) { return Computers(Versions(r.computers)); }

}  // namespace

TEST(MailboxState, RequestDecidesServedQueuedAndPendingPerComputer)
{
    struct Case {
        uint64_t id;
        ManyVersion child;
        ManyVersion client;  // zero: the request has none
        bool served, queued;
        ManyVersion pending;  // zero: nothing recorded
    };
    const ManyVersion none;
    // Our version against the child's decides serving; a newer version heard from the child or a
    // client decides queueing. Computer 13 shows both: our 2,2 is newer than the child's 1,1, so
    // it is served, and the client's 4,4 is newer than our 2,2, so it is queued with 4,4 pending.
    // Incomparable versions differ by side: 15 is served although neither version is newer, and 18
    // is not queued for its client's 1,9.
    const Case cases[] = {
        {10, Version({1, 1}), none, true, false, none},                      // older
        {11, Version({2, 2}), none, false, false, none},                     // equal
        {12, Version({3, 2}), none, false, true, Version({3, 2})},           // newer than ours
        {13, Version({1, 1}), Version({4, 4}), true, true, Version({4, 4})}, // a client holds newer than both
        {14, Version({1, 1}), Version({2, 2}), true, false, none},           // client newer than the child only
        {15, Version({1, 2}), none, true, false, none},                      // 1,2 against our 2,1
        {16, Version({2, 3}), Version({2, 3}), false, true, Version({2, 3})},// client equal to the child
        {20, Version({1}), none, false, true, none},                         // no record here
        {99, Version({1, 1}), none, false, false, none},                     // not below this relay
        {18, Version({2, 1}), Version({1, 9}), true, false, none},           // incomparable client
    };
    Fixture f({10, 11, 12, 13, 14, 15, 16, 17, 18, 20});
    std::vector<MailboxVersion> child, client;
    std::vector<uint64_t> served;
    std::set<uint64_t> queued;
    std::vector<MailboxVersion> pending;
    for (const Case& c : cases) {
        child.emplace_back(c.id, c.child);
        if (!(c.client == none))
            client.emplace_back(c.id, c.client);
        if (c.served)
            served.push_back(c.id);
        if (c.queued)
            queued.insert(c.id);
        if (!(c.pending == none))
            pending.emplace_back(c.id, c.pending);
    }
    // 9,9 is newer than the stored 2,2, yet 17 is missing from the expected queue: a client
    // version counts only next to a child version for the same computer.
    client.emplace_back(17, Version({9, 9}));  // a client version of a computer the request does not list

    const MailboxResponse answer = f.state.ProcessRequest(Request(NullOr<Instant>(kEpoch), child, client));
    EXPECT_EQ(Served(answer), served);
    EXPECT_EQ(answer.actionSiteEpoch.Value().Microseconds(), kEpoch.Microseconds());
    EXPECT_TRUE(f.state.QueueEvent().IsSet());
    // TakeWork hands over the queue and clears the event, so the event is checked once before and
    // once after it.
    const MailboxGatherWork work = f.state.TakeWork();
    EXPECT_EQ(work.computers, queued);
    EXPECT_EQ(work.pendingClientVersions, pending);
    EXPECT_FALSE(f.state.QueueEvent().IsSet());
    EXPECT_EQ(f.store.GetVersions({20}).size(), 1u);  // the record of the queued computer now exists
    EXPECT_EQ(f.store.GetVersions({99}).size(), 0u);
}

TEST(MailboxState, EpochDecidesWhetherTheRequestIsAnswered)
{
    Fixture f({10, 20});
    const std::vector<MailboxVersion> child{{10, Version({1})}, {20, Version({1})}};
    // These epochs are answered alike: none given, the same one, and one 654321 microseconds
    // later, which is still the same second. The passes share one fixture, so TakeWork must empty
    // the queue each time; from the second pass on, 20 already has a record and is still queued.
    for (const NullOr<Instant>& epoch :
         {NullOr<Instant>(), NullOr<Instant>(kEpoch), NullOr<Instant>(Instant(kEpoch.Microseconds() + 654321))}) {
        SCOPED_TRACE(epoch.IsNull() ? 0 : epoch.Value().Microseconds());
        EXPECT_EQ(Served(f.state.ProcessRequest(Request(epoch, child))), std::vector<uint64_t>{10});
        EXPECT_EQ(f.state.TakeWork().computers, std::set<uint64_t>{20});
    }

    // Another epoch: only ours comes back and nothing is queued.
    const MailboxResponse other =
        f.state.ProcessRequest(Request(NullOr<Instant>(Instant(kEpoch.Microseconds() + 1000000)), child));
    // One full second of difference makes it another epoch; the answer then carries the relay's
    // own value, not the one sent.
    EXPECT_EQ(other.actionSiteEpoch.Value().Microseconds(), kEpoch.Microseconds());
    EXPECT_TRUE(other.computers.empty() && other.files.empty());
    EXPECT_TRUE(f.state.PeekAll().empty());
    EXPECT_FALSE(f.state.QueueEvent().IsSet());

    // No versions at all: the epoch and nothing else.
    const MailboxResponse empty = f.state.ProcessRequest(Request(NullOr<Instant>(kEpoch), {}));
    EXPECT_TRUE(empty.computers.empty());
    EXPECT_TRUE(f.state.PeekAll().empty());
}

TEST(MailboxState, QueueingFromClientsAndRuns)
{
    Fixture f({10, 20, 21});
    f.state.QueueGather(10);  // gathered before: the next poll takes it
    f.state.QueueGather(99);  // not below us
    EXPECT_TRUE(f.state.PeekAll().empty());
    f.state.QueueGather(20);
    // A repeat changes nothing: 20 is in the queue once, and the record found below was made by
    // queueing it.
    f.state.QueueGather(20);
    EXPECT_EQ(f.state.PeekAll(), std::set<uint64_t>{20});
    EXPECT_EQ(f.store.GetVersions({20}).size(), 1u);
    f.state.SetClientVersion(Version({5}), 21);

    // A failed run puts its work back in front of what came meanwhile.
    MailboxGatherWork work = f.state.TakeWork();
    f.state.RequestVerifyExisting();
    // 10 has 2,2 stored, so 6 is newer and queues it, even though QueueGather(10) did not.
    f.state.SetClientVersion(Version({6}), 10);
    f.state.PutBack(std::move(work));
    const MailboxGatherWork again = f.state.TakeWork();
    EXPECT_EQ(again.computers, (std::set<uint64_t>{10, 20, 21}));
    EXPECT_EQ(again.pendingClientVersions,
              (std::vector<MailboxVersion>{{21, Version({5})}, {10, Version({6})}}));
    EXPECT_TRUE(again.verifyExisting);
    EXPECT_FALSE(f.state.TakeWork().verifyExisting);

    f.state.PollMailboxes();
    EXPECT_EQ(f.state.PeekAll(), (std::set<uint64_t>{10, 20, 21}));
    EXPECT_EQ(f.state.LocalVersion(10), Version({2, 2}));
    // Queueing and client versions leave the stored versions alone: 10 stays at 2,2 despite the 6,
    // and 21 still reads as zero.
    EXPECT_EQ(f.state.LocalVersion(21), ManyVersion());
}

TEST(MailboxState, NoSignedListForARecordNotGatheredYet)
{
    Fixture f({20});
    f.state.QueueGather(20);
    std::string out;
    StringReceiver receiver(out);
    for (uint64_t id : {20, 10, 77})  // a placeholder, an unsigned record, no record at all
        EXPECT_THROW(f.state.WriteSignedDirList(receiver, id, IANANamedTextEncoding()), NoSuchMailbox) << id;
    // The exception comes before anything reaches the receiver, so no partial list is left behind.
    EXPECT_TRUE(out.empty());
}

// The signed list built from a stored record verifies with openssl against the development chain.
TEST(MailboxState, SignedListOfAGatheredMailboxVerifies)
{
    const std::string python = "/usr/bin/python3";
    if (access(python.c_str(), X_OK) != 0 ||
        RunCommand(python + " -c 'import cryptography, asn1crypto' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3 with cryptography and asn1crypto is needed for the independent signer";
    static std::once_flag once;
    // The setup is for the whole process, so call_once keeps a repeated run of the test from doing
    // it again.
    std::call_once(once, [] {
        InitializeOpenSSL(false);
        InstallCryptoServices();
    });
    const std::string pki = std::string(KIV_SOURCE_DIR) + "/tools/pki/dev/";
    Fixture f({1001});
    // The spec has to describe the same mailbox as the record committed below. The signature
    // covers the text made from the spec, while WriteSignedDirList builds its text from the
    // record, so a differing timestamp, version or attribute makes the verification fail.
    WriteFile(f.dir.File("spec.json"),
              "{\"computer\": 1001, \"timestamp\": 1798000000, \"epoch\": 1796083200, \"version\": \"1,2\","
              " \"digest\": \"sha256\", \"key\": \"" + pki + "serversigning.key.pem\","
              " \"files\": {\"7\": [[\"Name\", \"policy.fxf\"], [\"Size\", \"12\"]]},"
              " \"references\": [{\"file\": 7, \"encrypted\": \"0001ff\"}]}");
    ASSERT_EQ(RunCommand(python + " " + KIV_SOURCE_DIR + "/tests/mailbox/mailbox_signer.py " + f.dir.File("spec.json") +
                         " " + f.dir.File("list") + " " + f.dir.File("signature")),
              0);
    MailboxResponse gathered{NullOr<Instant>(kEpoch)};
    gathered.files = {{7, MailboxFile(7, SHA1("0a1b2c3d4e5f60718293a4b5c6d7e8f901234567"),
                                      {{U8("Name"), U8("policy.fxf")}, {U8("Size"), U8("12")}})}};
    // The explicit length 3 is needed because the bytes begin with a zero, where a plain C string
    // would end. Certificate number 3 must match the certificate file written below, and 672 goes
    // with the sha256 digest of the spec.
    gathered.computers.emplace_back(1001, Version({1, 2}), kSigned, Bytes(ReadFile(f.dir.File("signature"))), 672, 3,
                                    std::vector<MailboxFileReference>{{7, Bytes(std::string("\x00\x01\xff", 3))}});
    f.store.Commit(gathered);
    ::mkdir(f.dir.File("mailbox/certificates").c_str(), 0700);
    WriteFile(Str(MailboxCertificateLocation(f.base, 3).PathRef()), ReadFile(pki + "serversigning.cert.pem"));

    std::string message;
    StringReceiver out(message);
    f.state.WriteSignedDirList(out, 1001, IANANamedTextEncoding());
    WriteFile(f.dir.File("message"), message);
    // Exit status 0 means that the signature and the chain up to the given CA file both hold. The
    // content openssl extracts is then compared byte for byte with the signer's list.
    EXPECT_EQ(RunCommand("openssl smime -verify -in '" + f.dir.File("message") + "' -CAfile '" + pki +
                         "chain.pem' -purpose any -out '" + f.dir.File("verified") + "' 2>/dev/null"),
              0);
    EXPECT_EQ(ReadFile(f.dir.File("verified")), ReadFile(f.dir.File("list")));
}
