#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "RegistrationTestSupport.h"
#include "core/ClientCommand.h"
#include "crypto/InstallCryptoServices.h"
#include "crypto/OpenSSLInitialization.h"
#include "logging/RecordingLogWriter.h"
#include "registration/IncomingNotificationProcessing.h"

using namespace registrationtest;

namespace {

ManyVersion Version(const char* text) { return TextToManyVersion(ConstData(text, std::strlen(text))); }

class RecordingReceivers : public ParentNotificationReceivers {
public:
    void NewActionSiteVersion(uint32_t version, bool mv) override { Add("action " + Num(version) + Flag(mv)); }
    void NewSiteVersionByHash(uint32_t version, uint32_t hash, bool mv) override
    {
        Add("site " + Num(version) + " " + Num(hash) + Flag(mv));
    }
    void ProcessIndexedDownloadPing(uint32_t id) override
    {
        if (id == failingDownload) throw std::runtime_error("download code failed");
        Add("indexed " + Num(id));
    }
    void ProcessDynamicDownloadPing(uint32_t crc) override { Add("dynamic " + Num(crc)); }
    void ProcessMailboxNotification(const std::vector<MailboxVersion>& versions) override
    {
        Add("mailboxes " + Num(static_cast<uint32_t>(versions.size())));
    }
    bool AddFastQuestion(std::size_t index) override
    {
        Add("question " + Num(static_cast<uint32_t>(index)));
        return index != 1;
    }
    void NewFastQuestion(std::size_t index) override { Add("new question " + Num(static_cast<uint32_t>(index))); }
    void ForwardCommand(std::size_t index) override { Add("forward " + Num(static_cast<uint32_t>(index))); }

    std::vector<std::string> calls;
    uint32_t failingDownload = 0xFFFFFFFFu;

private:
    static std::string Num(uint32_t n) { return std::to_string(n); }
    static std::string Flag(bool mv) { return mv ? " mv" : ""; }
    void Add(const std::string& call) { calls.push_back(call); }
};

ParentNotification::Command Command(int32_t id, NullOr<uint32_t> arg1 = NullOr<uint32_t>(),
                                    NullOr<uint32_t> arg2 = NullOr<uint32_t>())
{
    ParentNotification::Command command;
    command.id = id;
    command.arg1 = arg1;
    command.arg2 = arg2;
    return command;
}

class IncomingNotifications : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef KIV_LIBRARY_DIR
        ::setenv("KIV_LIBPATH", KIV_LIBRARY_DIR, 0);
#endif
        InitializeOpenSSL(false);
        InstallCryptoServices();
    }
    RecordingReceivers receivers;
};

TEST_F(IncomingNotifications, EachNoticeGoesToItsReceiverInOrder)
{
    ParentNotification n;
    n.actionSite = Version("5.1");
    n.localSites["http://a.example.test/site"] = Version("3");
    n.externalSites["http://b.example.test/site"] = 12;
    n.indexedDownloads = {7};
    n.dynamicDownloads = {"digest"};
    n.mailboxes[9] = Version("1");
    n.queryCount = 2;
    n.forwarded = {Command(ClientCommandRegister), Command(ClientCommandDownloadAvailable),
                   Command(ClientCommandGatherHashMV, 4, 5), Command(35), Command(25),
                   Command(ClientCommandGatherAction, 6), Command(ClientCommandPushNotification)};
    ProcessIncomingNotification(n, receivers);
    const std::vector<std::string> expected = {
        "action " + std::to_string(CRC(Version("5.1"))) + " mv",
        "site " + std::to_string(CRC(Version("3"))) + " " + std::to_string(NotificationHash("http://a.example.test/site")) + " mv",
        "site 12 " + std::to_string(NotificationHash("http://b.example.test/site")),
        "indexed 7",
        "dynamic " + std::to_string(NotificationHash("digest")),
        "mailboxes 1",
        // Download pings without their argument are neither acted on nor passed down.
        "site 4 5 mv",
        "action 6",
        "question 0", "new question 0", "question 1",
        "forward 0", "forward 3", "forward 6",
    };
    EXPECT_EQ(receivers.calls, expected);
    // CRC-32/BZIP2 of "123456789" is 0xFC891918.
    EXPECT_EQ(NotificationHash("123456789"), 0xFC891918u);
}

TEST_F(IncomingNotifications, AFailingNoticeLosesNothingElse)
{
    RecordingLogWriter writer({"critical"});
    ParentNotification n;
    n.indexedDownloads = {1, 2, 3};
    n.forwarded = {Command(ClientCommandRegister)};
    receivers.failingDownload = 2;
    {
        LoggingScope logging(writer);
        ProcessIncomingNotification(n, receivers);
    }
    EXPECT_EQ(receivers.calls, (std::vector<std::string>{"indexed 1", "indexed 3", "forward 0"}));
    ASSERT_EQ(writer.Lines().size(), 1u);
    EXPECT_NE(writer.Lines()[0].find("ProcessIncomingNotifications: download ping failed"), std::string::npos);
}

class QueueDouble : public ParentNotificationSource {
public:
    const UnixPlatform::Event& Pending() const override { return pending; }
    std::unique_ptr<ParentNotification> ConsumeBatch() override
    {
        pending.ResetEvent();
        if (queued.empty()) return nullptr;
        std::unique_ptr<ParentNotification> next = std::move(queued.front());
        queued.erase(queued.begin());
        if (!queued.empty()) pending.SetEvent();
        return next;
    }
    UnixPlatform::Event pending;
    std::vector<std::unique_ptr<ParentNotification>> queued;
};

TEST_F(IncomingNotifications, TheTaskTakesEveryPendingNotificationUnlessStopped)
{
    QueueDouble queue;
    for (uint32_t id : {1u, 2u}) {
        auto n = std::make_unique<ParentNotification>();
        n->indexedDownloads = {id};
        queue.queued.push_back(std::move(n));
    }
    UnixPlatform::Event stop;
    stop.SetEvent();
    queue.pending.SetEvent();
    RunNotificationTask(queue, receivers, stop);
    EXPECT_TRUE(receivers.calls.empty());
    stop.ResetEvent();
    RunNotificationTask(queue, receivers, stop);
    EXPECT_EQ(receivers.calls, (std::vector<std::string>{"indexed 1", "indexed 2"}));
}

}  // namespace
