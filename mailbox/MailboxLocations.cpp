#include "mailbox/MailboxLocations.h"

#include <string>

#include "core/AsciiNumerals.h"
#include "formats/URLBuilder.h"
#include "formats/URLPathBuilder.h"
#include "mailbox/MailboxText.h"

namespace {

std::string CertificateFileName(uint32_t certificate)
{
    const auto number = MakeAsciiDecimalNumeral(certificate);
    return std::string(reinterpret_cast<const char*>(number.Start()), number.Length()) + ".crt";
}

URL WithPath(const URL& parent, std::initializer_list<UStringRef<UTF8>> components)
{
    URLBuilder builder(parent);
    builder.RemoveQuery().RemoveFragment();
    URLPathBuilder path = builder.Path();
    path.Reset().Absolute();
    for (const auto& component : components)
        path.Add(component);
    path.End();
    return builder.Finish();
}

}  // namespace

FileLocation MailboxFileDirectory(const FileLocation& base)
{
    static const CopiedUString<UTF8> files(U8("files"));
    return base.Child(files.Ref());
}

FileLocation MailboxFileLocation(const FileLocation& base, const OpenSSLHashValue& sha1)
{
    const std::string hex = sha1.AsHexString();
    return MailboxFileDirectory(base)
        .Child(MailboxUTF8(hex.substr(0, 2)))
        .Child(MailboxUTF8(hex.substr(2, 2)))
        .Child(MailboxUTF8(hex));
}

FileLocation DecryptedFileLocation(const FileLocation& base, const OpenSSLHashValue& sha1)
{
    const std::string hex = sha1.AsHexString();
    return MailboxFileLocation(base, sha1).Parent().Child(MailboxUTF8(hex + ".decrypted"));
}

FileLocation DecryptedYWFFileLocation(const FileLocation& base, const OpenSSLHashValue& sha1)
{
    const std::string hex = sha1.AsHexString();
    return MailboxFileLocation(base, sha1).Parent().Child(MailboxUTF8(hex + ".decryptedYWF"));
}

FileLocation MailboxCertificateDirectory(const FileLocation& base)
{
    static const CopiedUString<UTF8> certificates(U8("certificates"));
    return base.Child(certificates.Ref());
}

FileLocation MailboxCertificateLocation(const FileLocation& base, uint32_t certificate)
{
    return MailboxCertificateDirectory(base).Child(MailboxUTF8(CertificateFileName(certificate)));
}

FileLocation MailboxDatabaseLocation(const FileLocation& base)
{
    static const CopiedUString<UTF8> database(U8("Mailboxes.db"));
    return base.Child(database.Ref());
}

URL MailboxFileURL(const URL& parent, const OpenSSLHashValue& sha1)
{
    const std::string hex = sha1.AsHexString();
    return WithPath(parent, {U8("mailbox"), U8("files"), MailboxUTF8(hex.substr(0, 2)),
                             MailboxUTF8(hex.substr(2, 2)), MailboxUTF8(hex)});
}

CopiedURLPath MailboxFileURLPath(const OpenSSLHashValue& sha1)
{
    const std::string hex = sha1.AsHexString();
    URLPathBuilder path;
    path.Add(MailboxUTF8(hex.substr(0, 2))).Add(MailboxUTF8(hex.substr(2, 2))).Add(MailboxUTF8(hex));
    return CopiedURLPath(path.Result());
}

URL MailboxCertificateURL(const URL& parent, uint32_t certificate)
{
    return WithPath(parent, {U8("mailbox"), U8("certificates"), MailboxUTF8(CertificateFileName(certificate))});
}

URL MailboxRequestURL(const URL& parent)
{
    return WithPath(parent, {U8("mailbox-request")});
}

bool IsMailboxDatabaseWebPath(const std::string& relative)
{
    static const std::string database = "mailbox/Mailboxes.db";
    return relative.compare(0, database.size(), database) == 0 &&
           (relative.size() == database.size() || relative[database.size()] == '-');
}
