#include "SignedSite.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/FileWriting.h"
#include "site/ArchiveWriter.h"
#include "site/CompressedFileWriter.h"
#include "text/UStringRef.h"
#include "text/time/Instant.h"

namespace e2e {

namespace {

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

void Shell(const std::string& command)
{
    if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void Write(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string Hex(const std::string& algorithm, const std::string& path)
{
    Shell("openssl dgst -" + algorithm + " -r '" + path + "' | cut -d' ' -f1 | tr -d '\\n' > '" + path + ".digest'");
    return Read(path + ".digest");
}

std::string Compressed(const std::string& work, const std::string& plain)
{
    const FileLocation out(Ref(work + "/compressed"));
    UnixPlatform::FileWritingPath path;
    path.OpenNewOrAsNew(out);
    CompressedFileWriter writer;
    DataReceiver& receiver = writer(path, 0);
    receiver.Start();
    receiver.Receive(ConstData(plain.data(), plain.size()));
    receiver.ReceiveEnd();
    path.Close();
    return Read(work + "/compressed");
}

}  // namespace

SignedSite MakeSignedSite(const std::string& work, const std::string& masthead, const std::string& sourceDir,
                          unsigned version, const std::vector<std::pair<std::string, std::string>>& files,
                          const std::string& fullSiteURL)
{
    Shell("mkdir -p '" + work + "/files'");
    // The masthead's owner signs: its certificates come out of the masthead.
    Shell("openssl smime -pk7out -in '" + masthead + "' | openssl pkcs7 -print_certs -out '" + work + "/certs.pem'");
    Shell("awk '/BEGIN CERT/{n++} {print > \"" + work + "/cert\" n \".pem\"}' '" + work + "/certs.pem'");
    std::string owner;
    for (int i = 1; i <= 3 && owner.empty(); ++i) {
        const std::string file = work + "/cert" + std::to_string(i) + ".pem";
        Shell("openssl x509 -in '" + file + "' -noout -subject > '" + file + ".subject'");
        if (Read(file + ".subject").find("Site Owner") != std::string::npos) owner = file;
    }
    if (owner.empty()) throw std::runtime_error("no site owner certificate in " + masthead);

    std::string text = "MIME-Version: 1.0\r\nContent-Type: multipart/x-directory2; boundary=\"==b==\"\r\n"
                       "version: " + std::to_string(version) + "\r\nfullsiteurl: " + fullSiteURL + "\r\n\r\n";
    const FileLocation archiveFile(Ref(work + "/archive"));
    UnixPlatform::FileWritingPath archivePath;
    archivePath.OpenNewOrAsNew(archiveFile);
    ArchiveWriter archive(archivePath, ArchiveWriter::compressed, ArchiveWriter::sizes32Bit,
                          ArchiveWriter::defaultEncoding);
    for (const auto& file : files) {
        const std::string path = work + "/files/" + file.first;
        Write(path, file.second);
        text += "--==b==\r\n\r\ntype: FILE\r\nname: " + file.first +
                "\r\nmodified: Tue, 15 Dec 2026 05:50:36 +0000\r\nurl: http://127.0.0.1:1/f/" + file.first +
                "\r\nsize: " + std::to_string(file.second.size()) + "\r\nsha1: " + Hex("sha1", path) +
                "\r\nhashinfo: sha256, " + Hex("sha256", path) + "\r\n\r\n";
        archive.AddFile(FileLocation(Ref(path)), Ref(file.first), Instant::Now());
    }
    text += "--==b==--\r\n";
    archive.End();
    archivePath.Close();
    Write(work + "/list", text);
    Shell("openssl smime -sign -md sha256 -in '" + work + "/list' -signer '" + owner + "' -inkey '" + sourceDir +
          "/tools/pki/dev/owner.key.pem' -certfile '" + work + "/certs.pem' -out '" + work + "/list.signed' 2>/dev/null");
    return SignedSite{Compressed(work, Read(work + "/list.signed")), Read(work + "/archive")};
}

}  // namespace e2e
