// Every plug-in of the relay's set (the run function's seven and the thirteen after them) answers its own path in
// the running program, each in its own way; a path no plug-in registered is a static file of the web root.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "RelayProcess.h"

using namespace relaytest;

namespace {

struct PlugInPath {
    const char* path;
    const char* method;
    const char* statusLine;  // the start of the answer's first line
    const char* body;        // a piece of the body ("" when it is not looked at)
};

TEST(RelayPlugInSet, EachPlugInAnswersItsPath)
{
    RelayRoot root;
    root.WriteWebFile("not-a-plugin.txt", "static");
    std::filesystem::create_directories(root.WebRoot() + "/qvsites/site");
    root.WriteWebFile("qvsites/site/f.txt", "mirrored");
    root.WriteSettings();
    RelayProcess relay(root);
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
    const PlugInPath paths[] = {
        {"cgi-bin/qvtrennavar/KIVGatherMirrorNew.exe", "GET", "HTTP/1.1 200", "<HTML>"},
        {"qvmirror/downloads/ConnectivityTest", "GET", "HTTP/1.1 200", ""},
        {"key-exchange", "GET", "HTTP/1.1 405", "Only POSTs are allowed"},
        {"update-client-certificate", "GET", "HTTP/1.1 400", ""},
        {"PostFile", "GET", "HTTP/1.1 200", "this script only accepts POST operations"},
        {"retrieve-query-content", "GET", "HTTP/1.1 400", ""},
        {"DeleteExpiredDevices", "GET", "HTTP/1.1 301", ""},
        {"relay-chain-version", "GET", "HTTP/1.1 400", ""},
        {"cgi-bin/qvtrennavar/ClientRegister.exe", "GET", "HTTP/1.1 200", ""},
        {"cgi-bin/qvtrennavar/KIVGatherMirror.exe", "GET", "HTTP/1.1 200", "<HTML>"},
        {"cgi-bin/qvtrennavar/PostResults.exe", "GET", "HTTP/1.1 405", "Only HTTP POSTs are allowed."},
        {"cgi-bin/DownloadRequest", "GET", "HTTP/1.1 405", "Only HTTP POSTs are allowed."},
        {"masthead", "GET", "HTTP/1.1 200", "MIME-Version: 1.0"},
        {"mailbox-request", "GET", "HTTP/1.1 405", ""},
        {"notify", "GET", "HTTP/1.1 405", ""},
        {"relay-status", "GET", "HTTP/1.1 405", ""},
        // The site-file plug-in answers as the static files do, on its own request thread.
        {"qvsites/site/f.txt", "GET", "HTTP/1.1 200", "mirrored"},
        {"OpenPersistentConnection", "GET", "HTTP/1.1 301", ""},
        {"not-a-plugin.txt", "GET", "HTTP/1.1 200", "static"},
        {"no-such-file", "GET", "HTTP/1.1 404", ""},
    };
    for (const PlugInPath& p : paths) {
        SCOPED_TRACE(p.path);
        const CurlResult r = Curl(root, {"-X", p.method, "http://127.0.0.1:" + std::to_string(root.Port()) + "/" + p.path});
        EXPECT_EQ(r.headers.compare(0, std::string(p.statusLine).size(), p.statusLine), 0) << r.headers;
        EXPECT_NE(r.body.find(p.body), std::string::npos) << r.body;
    }
    relay.Signal(SIGTERM);
    EXPECT_EQ(relay.WaitExit(), 0) << relay.Stderr();
}

}  // namespace
