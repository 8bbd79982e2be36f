/*
 * Makes site content with openssl command lines, publishes it on the stub parent and drives one
 * gather request through GatherState. SetUp has to find the owner's certificate and start the
 * parent before it creates the map and the state. A test then builds bodies with SignedList and
 * Archive, publishes them with ServeDirectory and Serve, and calls QueueAndGather; StatusMessage,
 * Folder and Targets show the outcome. Answer and the two publishing helpers share the directory
 * response and the served map under one mutex. Working files keep fixed names under the work
 * folder, so a later call overwrites the files of an earlier one.
 */
#pragma once

// The site-gather fixture: a stub parent on a loopback port serving a signed site made at test time from the
// development PKI, a gather state over a fresh KIV_ROOT, and the helpers that sign lists and pack archives.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "GatherTestSupport.h"
#include "core/ManyVersion.h"
#include "crypto/InstallCryptoServices.h"
#include "crypto/ManyVersionSHA1.h"
#include "crypto/OpenSSLInitialization.h"
#include "gather/GatherOptionsManager.h"
#include "gather/GatherState.h"
#include "gather/GatherCacheFiles.h"
#include "gather/GatherTransport.h"
#include "gather/MirrorFolders.h"
#include "gather/SiteGatherContext.h"
#include "gather/SiteGatherThreads.h"
#include "gather/URLToGatherIDMap.h"
#include "http/client/CurlWrappers.h"
#include "http/client/HTTPRequester.h"
#include "platform/FileWriting.h"
#include "registration/StubParent.h"
#include "site/ArchiveWriter.h"
#include "site/CompressedFileWriter.h"
#include "site/CompressedFileReader.h"
#include "site/ReadArchive.h"
#include "site/DeploymentMasthead.h"
#include "site/MastheadCollection.h"
#include "text/time/Instant.h"

namespace signedsite {

using namespace gathertest;


// The host here is not the stub's; the stub is made known separately, through the parent relay
// setting written in SetUp.
inline const std::string kSite = "http://relay.example.test:52311/cgi-bin/kivgather.exe/opsite1";

// The environment variable, when set, wins over the path compiled in.
inline std::string Source() { return std::getenv("KIV_SOURCE_DIR") ? std::getenv("KIV_SOURCE_DIR") : KIV_SOURCE_DIR; }

// Throws on any nonzero status, so a failed preparation step ends the test there instead of
// showing up later as a strange gather result.
inline std::string Shell(const std::string& command)
{
    const int status = std::system(command.c_str());
    if (status != 0) throw std::runtime_error("command failed: " + command);
    return command;
}

inline std::string Hex(const std::string& algorithm, const std::string& path)
{
    const std::string out = path + ".digest";
    // With -r the digest comes first on the line, so cut takes the first field; tr removes the
    // line feed, so the result can go straight into a list header. The path stands in single
    // quotes and must not contain one.
    Shell("openssl dgst -" + algorithm + " -r '" + path + "' | cut -d' ' -f1 | tr -d '\\n' > '" + out + "'");
    return ReadFile(out);
}

class RecordingNotifier : public SiteChangeNotifier {
public:
    void NewActionSite(const ManyVersion&) override { ++calls; }
    void NewExternalSite(const UStringRef<UTF8>&, uint32_t) override { ++calls; }
    void NewLocalSite(const UStringRef<UTF8>&, const ManyVersion&) override { ++calls; }
    std::atomic<int> calls{0};
};

class NoParentQuery : public ParentVersionQuery {
public:
    uint32_t GetExpectedVersionOfParent(const URL&, bool, const NullOr<IPAddressUnified>&) override
    {
        // Throwing makes an unexpected question visible, where a made-up version number could pass
        // unnoticed.
        throw std::runtime_error("not asked in these tests");
    }
};

// The plain requester, failing the first `failures` fetches whose URL holds `failing` with a transfer error.
class FaultyRequester : public HTTPRequester {
public:
    // Part of a URL to look for; while it is empty, no fetch is counted or failed.
    std::string failing;
    std::atomic<int> failures{0};
    // Counts matching fetches whether they fail or not. With failures at 2, the first two throw,
    // the third goes through, and attempts is then 3.
    std::atomic<int> attempts{0};
    CURLcode code = CURLE_RECV_ERROR;

protected:
    void RequestImpl(const HTTPMethod& method, const URL& url, HTTPResponseReceiver& receiver, DataReader& body,
                     uint64_t bodySize, const HTTPHeaders& headers, NullOrConstRef<Interruptor> interruptor,
                     bool downstream, bool requireTLS12, const HTTPRequestOptions& options) const override
    {
        // RequestImpl is const, yet the counters must change with each fetch.
        auto* self = const_cast<FaultyRequester*>(this);
        if (!failing.empty() && Str(url.UTextWithFragment()).find(failing) != std::string::npos) {
            ++self->attempts;
            if (self->failures > 0) {
                --self->failures;
                // Thrown before the real request is made, so a failed fetch never reaches the stub
                // parent and does not appear in Targets().
                throw curl::Error(code, "");
            }
        }
        HTTPRequester::RequestImpl(method, url, receiver, body, bodySize, headers, interruptor, downstream,
                                   requireTLS12, options);
    }
};

inline std::vector<uint32_t> g_waits;
inline bool g_stopInWait = false;
// Stands in for the retry wait: it notes the seconds asked for and returns at once, without
// looking at the event. The test picks the result through g_stopInWait.
inline bool RecordingWait(const UnixPlatform::Event&, uint32_t seconds)
{
    g_waits.push_back(seconds);
    return g_stopInWait;
}

struct File {
    std::string name;
    std::string content;
};

class SiteGatherTest : public GatherTest {
protected:
    static void SetUpTestSuite()
    {
        InitializeOpenSSL(false);
        InstallCryptoServices();
    }

    void SetUp() override
    {
        GatherTest::SetUp();
        SetStoragePath();
        work = Root() + "/work";
        Shell("mkdir -p '" + work + "/files'");
        const std::string masthead = Root() + "/actionsite.afxm";
        Shell("'" + Source() + "/tools/pki/make-dev-masthead.sh' '" + masthead + "' >/dev/null 2>&1");
        ::setenv("KIVClientActionMastheadPath", masthead.c_str(), 1);
        // The variable is set before this call so that it already names the new masthead. Both
        // objects outlive a single test, so the collection is emptied as well.
        TheDeploymentMasthead().Update();
        MastheadCollection::The().MakeEmpty();
        // The masthead's own signer (its owner) signs the site's lists: its certificates come out of the masthead.
        Shell("openssl smime -pk7out -in '" + masthead + "' | openssl pkcs7 -print_certs -out '" + work +
            "/certs.pem'");
        // The counter goes up at each BEGIN line, so text before the first certificate lands in
        // cert.pem and the certificates in cert1.pem, cert2.pem and so on.
        Shell("awk '/BEGIN CERT/{n++} {print > \"" + work + "/cert\" n \".pem\"}' '" + work + "/certs.pem'");
        // The masthead must hold at least three certificates: for a missing file the openssl
        // command fails and Shell throws. The owner is found by subject, so the order does not
        // matter.
        for (int i = 1; i <= 3; ++i) {
            const std::string file = work + "/cert" + std::to_string(i) + ".pem";
            Shell("openssl x509 -in '" + file + "' -noout -subject > '" + file + ".subject'");
            if (ReadFile(file + ".subject").find("Site Owner") != std::string::npos) owner = file;
        }
        ASSERT_FALSE(owner.empty());
        g_waits.clear();
        g_stopInWait = false;
        // The hook is global to the process; the old one is kept for TearDown to put back.
        previousWait = SetGatherRetryWait(&RecordingWait);
        // The handler captures this and uses the mutex and both answer stores, so the parent must
        // be gone before they are.
        parent = std::make_unique<stubparent::StubParent>([this](const stubparent::Message& request) {
            return Answer(request);
        });
        // Can only be written once the parent runs, since its URL holds the port.
        SetClientSetting("_KIVGather_Comm_ParentRelayURL", parent->URL("/cgi-bin/kivgather.exe"));
        SetTriple(true, "KIVRelay", "GatherService", "UnpackDirectoryPath", Root() + "/unpack");
        map = std::make_unique<URLToGatherIDMap>(options.GetInboxLocation());
        state = std::make_unique<GatherState>(options.GetInboxLocation(), options, *map, notifier, noQuery);
    }

    void TearDown() override
    {
        SetGatherRetryWait(previousWait);
        // The parent goes first, as its handler calls into the fixture. The state goes before the
        // map because it was built on a reference to it.
        parent.reset();
        state.reset();
        map.reset();
        ::unsetenv("KIVClientActionMastheadPath");
        MastheadCollection::The().MakeEmpty();
        GatherTest::TearDown();
    }

    std::string Answer(const stubparent::Message& request)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::string target = request.Target();
        // Compares the 22 characters of the path only, so a target with a query string gets the
        // directory answer too.
        if (target.compare(0, 22, "/cgi-bin/kivgather.exe") == 0) return directory;
        const auto found = served.find(target);
        if (found != served.end()) return stubparent::Response(200, "OK", found->second);
        return stubparent::Response(404, "Not Found", "");
    }

    // A signed version-v list of the files, compressed as the parent keeps it; extra list header lines too.
    // signer: empty for the masthead's owner, else a development PKI name ("client": no right to the site).
    std::string SignedList(uint32_t version, const std::vector<File>& files, const std::string& extraHeaders = "",
                           bool sign = true, const std::string& signer = "")
    {
        // extraHeaders must bring its own line endings: the final \r\n is the blank line that
        // closes the header. fullSiteBase is read here, so a test must set it before making the
        // list.
        std::string text = "MIME-Version: 1.0\r\nContent-Type: multipart/x-directory2; boundary=\"==b==\"\r\n"
                           "version: " + std::to_string(version) + "\r\n"
                           "fullsiteurl: " + fullSiteBase + "/v" + std::to_string(version) +
                           "/__fullsite\r\n" + extraHeaders + "\r\n";
        for (const File& file : files) {
            const std::string path = work + "/files/" + file.name;
            // The content goes to disk because Hex digests a file, not a string.
            WriteFile(path, file.content);
            text += "--==b==\r\n\r\ntype: FILE\r\nname: " + file.name +
                    "\r\nmodified: Tue, 15 Dec 2026 05:50:36 +0000\r\nurl: http://127.0.0.1:1/f/" +
                    file.name + "\r\nsize: " + std::to_string(file.content.size()) + "\r\nsha1: " + Hex("sha1", path) +
                    "\r\nhashinfo: sha256, " + Hex("sha256", path) + "\r\n\r\n";
        }
        text += "--==b==--\r\n";
        WriteFile(work + "/list", text);
        std::string signedText = text;
        if (sign) {
            const std::string pki = Source() + "/tools/pki/dev/";
            // The owner's certificate comes from the masthead made in SetUp, while its private key
            // is the one in the development PKI folder; the two must belong together.
            const std::string certificate = signer.empty() ? owner : pki + signer + ".cert.pem";
            const std::string key = pki + (signer.empty() ? "owner" : signer) + ".key.pem";
            const std::string chain = signer.empty() ? work + "/certs.pem" : pki + "chain.pem";
            Shell("openssl smime -sign -md sha256 -in '" + work + "/list' -signer '" + certificate + "' -inkey '" + key +
                  "' -certfile '" + chain + "' -out '" + work + "/list.signed' 2>/dev/null");
            signedText = ReadFile(work + "/list.signed");
        }
        return Compressed(signedText);
    }

    std::string Compressed(const std::string& plain)
    {
        WriteFile(work + "/plain", plain);
        const FileLocation out(Ref(work + "/compressed"));
        UnixPlatform::FileWritingPath path;
        path.OpenNewOrAsNew(out);
        CompressedFileWriter writer;
        DataReceiver& receiver = writer(path, 0);
        receiver.Start();
        receiver.Receive(ConstData(plain.data(), plain.size()));
        receiver.ReceiveEnd();
        // The file is read back only after the receiver has ended and the path is closed, so that
        // the content is complete.
        path.Close();
        return ReadFile(work + "/compressed");
    }

    // An archive of the files (whole, as a full site or as a difference file of whole records).
    std::string Archive(const std::vector<File>& files, bool compressed = true)
    {
        const FileLocation out(Ref(work + "/archive"));
        UnixPlatform::FileWritingPath path;
        path.OpenNewOrAsNew(out);
        ArchiveWriter writer(path, compressed ? ArchiveWriter::compressed : ArchiveWriter::plain, ArchiveWriter::sizes32Bit,
                             ArchiveWriter::defaultEncoding);
        for (const File& file : files) {
            // The a_ prefix keeps a site file from overwriting a working file: one named "archive"
            // is written as a_archive. The archive itself records the bare name.
            WriteFile(work + "/a_" + file.name, file.content);
            writer.AddFile(FileLocation(Ref(work + "/a_" + file.name)), Ref(file.name), Instant::Now());
        }
        writer.End();
        path.Close();
        return ReadFile(work + "/archive");
    }

    void ServeDirectory(const std::string& body, const std::vector<std::pair<std::string, std::string>>& fields)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Stored as a whole response with its fields, while Serve stores bodies that Answer wraps
        // in a 200.
        directory = stubparent::Response(200, "OK", body, fields);
    }
    void Serve(const std::string& path, const std::string& body)
    {
        std::lock_guard<std::mutex> lock(mutex);
        served[path] = body;
    }

    uint32_t QueueAndGather(const HTTPRequester& requester)
    {
        state->QueueSiteGatherRequest(URL(Ref(kSite)), VersionOrCRC(), 0, false, Requester());
        std::unique_ptr<SiteGatherParams> popped = state->PopSiteGatherRequest();
        EXPECT_TRUE(popped);
        // EXPECT_TRUE lets the function run on, so this guards the use of the pointer below; the
        // caller gets 0 for the id.
        if (!popped) return 0;
        // Copied first, because popped is null after the move.
        const uint32_t id = popped->siteID;
        const UnixPlatform::Event stop;
        ProcessSiteGatherRequest(std::shared_ptr<const SiteGatherParams>(std::move(popped)), options, stop, *state,
                                 requester);
        return id;
    }

    std::string Folder(uint32_t id, uint32_t version) const
    {
        // The null many-version selects the plain trennavarmirror name, so folders of many-version
        // sites are not found this way.
        return Str(MakeMirroredSiteLocation(options.GetContentLocation(), id, version, ConstManyVersionRef()).PathRef());
    }
    // The failure text, "complete" or "pending".
    std::string StatusMessage(uint32_t id) const
    {
        const SiteGatherStatus& status = state->GetSiteStatus(id, Requester());
        if (status.CurrentStatus() == SiteGatherStatus::GatherComplete) return "complete";
        if (status.CurrentStatus() == SiteGatherStatus::GatherPending) return "pending";
        return Str(status.message.Ref());
    }
    std::vector<std::string> Targets() const
    {
        std::vector<std::string> targets;
        for (const auto& request : parent->Requests()) targets.push_back(request.Target());
        return targets;
    }

    std::string work;
    std::string owner;
    std::string fullSiteBase = "http://127.0.0.1:1";
    std::mutex mutex;
    // Until a test calls ServeDirectory, every directory request is answered with this 500.
    std::string directory = stubparent::Response(500, "No Answer", "");
    std::map<std::string, std::string> served;
    GatherRetryWait previousWait = nullptr;
    GatherOptionsManager options;
    RecordingNotifier notifier;
    NoParentQuery noQuery;
    std::unique_ptr<stubparent::StubParent> parent;
    std::unique_ptr<URLToGatherIDMap> map;
    std::unique_ptr<GatherState> state;
    HTTPRequester plain;
};

// The parent's local address names another host: the relay keeps the host and port it reached the parent by.
inline const std::vector<std::pair<std::string, std::string>> kLocal5 = {{"x-kiv-http-local-addr", "http://127.0.0.9:1/v5/"}};

// The explicit length of 4 keeps the zero byte in b.bin; without it the string would end there and
// the content would be just "b".
inline const std::vector<File> kFiles = {{"a.txt", "alpha\n"}, {"b.bin", std::string("b\0e\xff", 4)}};


}  // namespace signedsite
