// Large static files over TLS from a real server on loopback, where the body goes out of the reader's pieces:
// several clients at once, one reading slowly (so that libssl has to retry writes the socket refused), and a
// range, every byte equal to the file's.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "../ServerFixture.h"
#include "../TLSTestFixture.h"
#include "http/server/HTTPServerConfiguration.h"

using namespace tlstest;

namespace {

std::string Content(std::size_t length)
{
    std::string bytes(length, '\0');
    uint32_t state = 12345;
    for (std::size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(LargeFileTLSTest, MultiMebibyteFilesArriveWhole)
{
    StartOpenSSL();
    LoggerScope logs;
    TempDir root;
    TempDir out;
    const Credentials credentials = MakeCredentials(out.Path(), "KIV Test Server");
    const std::string content = Content(6 * 1024 * 1024 + 4321);
    root.Write("big.bin", content);
    HTTPServerConfiguration configuration = TestConfiguration(root.Path());
    configuration.UseSSLFlag = true;
    configuration.SSLCertificateFilePath = FileLocation(credentials.certificate.c_str());
    configuration.SSLPrivateKeyFilePath = FileLocation(credentials.key.c_str());
    RunningServer server(configuration);
    const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/big.bin";

    // Three at once (one of them paced by its reader), then a range on a kept-alive connection after a whole
    // answer: the connection goes on where the first answer ended.
    std::string command;
    for (int i = 0; i < 3; ++i) {
        command += "curl -s -S -k --max-time 120 " + std::string(i == 0 ? "--limit-rate 3M " : "") + "-o '" +
                   out.Path() + "/whole" + std::to_string(i) + "' '" + url + "' & ";
    }
    command += "curl -s -S -k --max-time 120 -o '" + out.Path() + "/first' '" + url + "' --next -s -S -k " +
               "--max-time 120 -r 1000-5000000 -o '" + out.Path() + "/range' '" + url + "'; wait";
    std::string diagnostics;
    ASSERT_EQ(Shell("{ " + command + "; } 2>&1", &diagnostics), 0) << diagnostics;
    EXPECT_EQ(diagnostics, "");
    for (const char* name : {"whole0", "whole1", "whole2", "first"}) {
        const std::string got = ReadWhole(out.Path() + "/" + name);
        EXPECT_EQ(got.size(), content.size()) << name;
        EXPECT_TRUE(got == content) << name << ": the bytes differ";
    }
    const std::string range = ReadWhole(out.Path() + "/range");
    EXPECT_TRUE(range == content.substr(1000, 5000000 - 1000 + 1)) << "the range's bytes differ";
}

}  // namespace
