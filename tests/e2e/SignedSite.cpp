/*
 * Makes site data as a parent would serve it, using the openssl command for digests and signatures
 * and the project's own writers for compression and archives. MakeSignedSite finds the owner
 * certificate in the masthead, writes each file, describes it in a multipart list and adds it to
 * the archive, then signs and compresses the list. The steps pass their results through files in
 * the work folder, so calls that share a folder must not overlap.
 */
#include "SignedSite.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/ManyVersion.h"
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

// openssl prints the digest and then the file name; cut keeps the first field and tr drops the
// newline, so the result fits inside a line of the list. The digest also stays beside the input as
// path.digest.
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
                          const std::string& fullSiteURL, const std::string& extraHeaders)
{
    Shell("mkdir -p '" + work + "/files'");
    // The masthead's owner signs: its certificates come out of the masthead.
    Shell("openssl smime -pk7out -in '" + masthead + "' | openssl pkcs7 -print_certs -out '" + work + "/certs.pem'");
    // Each BEGIN line raises n, so the first certificate lands in cert1.pem and the second in
    // cert2.pem; text before the first goes to cert.pem.
    Shell("awk '/BEGIN CERT/{n++} {print > \"" + work + "/cert\" n \".pem\"}' '" + work + "/certs.pem'");
    std::string owner;
    // Looks at no more than three certificates and stops at the first whose subject names the site
    // owner. With fewer files and no match, openssl fails on the missing one and Shell throws.
    for (int i = 1; i <= 3 && owner.empty(); ++i) {
        const std::string file = work + "/cert" + std::to_string(i) + ".pem";
        Shell("openssl x509 -in '" + file + "' -noout -subject > '" + file + ".subject'");
        if (Read(file + ".subject").find("Site Owner") != std::string::npos) owner = file;
    }
    if (owner.empty()) throw std::runtime_error("no site owner certificate in " + masthead);

    // extraHeaders goes in front of the blank line that ends the header block, so each extra line
    // must bring its own CR LF.
    std::string text = "MIME-Version: 1.0\r\nContent-Type: multipart/x-directory2; boundary=\"==b==\"\r\n"
                       "version: " + std::to_string(version) + "\r\nfullsiteurl: " + fullSiteURL + "\r\n" + extraHeaders + "\r\n";
    const FileLocation archiveFile(Ref(work + "/archive"));
    UnixPlatform::FileWritingPath archivePath;
    archivePath.OpenNewOrAsNew(archiveFile);
    ArchiveWriter archive(archivePath, ArchiveWriter::compressed, ArchiveWriter::sizes32Bit,
                          ArchiveWriter::defaultEncoding);
    for (const auto& file : files) {
        const std::string path = work + "/files/" + file.first;
        // The file must be on disk first, as the digests and the archive are given its path. The
        // list takes the size from the same bytes, so the content "abc" gives size 3.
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
    // The key under sourceDir has to belong to the certificate found above, or openssl refuses to
    // sign. certs.pem adds the masthead's certificates so that a reader can build the chain.
    Shell("openssl smime -sign -md sha256 -in '" + work + "/list' -signer '" + owner + "' -inkey '" + sourceDir +
          "/tools/pki/dev/owner.key.pem' -certfile '" + work + "/certs.pem' -out '" + work + "/list.signed' 2>/dev/null");
    const std::string signedText = Read(work + "/list.signed");
    return SignedSite{Compressed(work, signedText), Read(work + "/archive"), signedText};
}

std::string MakeSiteArchive(const std::string& work, const std::vector<std::pair<std::string, std::string>>& files,
                            bool compressed)
{
    Shell("rm -rf '" + work + "/archived' && mkdir -p '" + work + "/archived'");
    const FileLocation out(Ref(work + "/archive"));
    UnixPlatform::FileWritingPath path;
    path.OpenNewOrAsNew(out);
    ArchiveWriter archive(path, compressed ? ArchiveWriter::compressed : ArchiveWriter::plain,
                          ArchiveWriter::sizes32Bit, ArchiveWriter::defaultEncoding);
    int index = 0;
    for (const auto& file : files) {
        // The content goes under a running number, so a name with a slash in it needs no directory
        // here; the archive gets the real name.
        const std::string source = work + "/archived/" + std::to_string(++index);
        Write(source, file.second);
        archive.AddFile(FileLocation(Ref(source)), Ref(file.first), Instant::Now());
    }
    archive.End();
    path.Close();
    return Read(work + "/archive");
}

std::string WithManyVersionDigests(const std::string& work, const std::string& name)
{
    std::string out;
    std::size_t at = 0;
    // Text outside the braces is copied and each group is swapped for 40 hex digits: "x{3,1}y"
    // becomes "x", the digest for 3,1, then "y". A name without "{" comes back as it is and runs
    // no command.
    for (std::size_t open; (open = name.find('{', at)) != std::string::npos;) {
        const std::size_t close = name.find('}', open);
        if (close == std::string::npos) throw std::runtime_error("no \"}\" in " + name);
        const std::string text = name.substr(open + 1, close - open - 1);
        // The digest of the many-version's own text form, as the relay names its cache files.
        const auto canonical = ManyVersionToText(TextToManyVersion(ConstData(text.data(), text.size())));
        Shell("mkdir -p '" + work + "'");
        const ConstData bytes = canonical.AsConstData();
        Write(work + "/many-version", std::string(bytes.Chars(), bytes.Length()));
        out += name.substr(at, open - at) + Hex("sha1", work + "/many-version");
        at = close + 1;
    }
    return out + name.substr(at);
}

std::string BytesOfHex(const std::string& hex)
{
    std::string digits;
    for (const char c : hex)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    // Checked before the conversion, because stoi would accept "+1" and would stop quietly after
    // the 4 in "4g".
    if (digits.size() % 2 != 0 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw std::runtime_error("not hex bytes: " + hex);
    std::string bytes;
    // Two digits make one byte: "0A ff" has become "0Aff" and gives the bytes 10 and 255. Empty
    // input gives an empty string.
    for (std::size_t i = 0; i < digits.size(); i += 2) bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return bytes;
}

}  // namespace e2e
