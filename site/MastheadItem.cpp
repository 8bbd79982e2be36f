#include "site/MastheadItem.h"

#include "core/Base64Decoder.h"
#include "crypto/MultipartSigned.h"
#include "crypto/ASN1Values.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/X509Stack.h"
#include "platform/FileReading.h"
#include "platform/FileWriting.h"
#include "site/GuardReceiverBase.h"
#include "site/MastheadHeaderSetMaker.h"
#include "site/SiteText.h"

namespace {

UStringRef<UTF8> PartText(const UStringRef<UTF8>& text, Range<uint32_t> range)
{
    if (range.end <= range.begin || range.end > text.SizeInUnits())
        return UStringRef<UTF8>();
    return UStringRef<UTF8>(text.begin() + range.begin, text.begin() + range.end);
}

}  // namespace

void RethrowNamingMastheadFile(const FileLocation& file)
{
    // Most derived first: each is caught as the type it was thrown as.
    try {
        throw;
    } catch (const NotASignedMessage& failure) {
        throw InMastheadFile<NotASignedMessage>(failure, file);
    } catch (const NoVerifiedSignature& failure) {
        throw InMastheadFile<NoVerifiedSignature>(failure, file);
    } catch (const NoAuthorizedSignature& failure) {
        throw InMastheadFile<NoAuthorizedSignature>(failure, file);
    } catch (const NotAMasthead& failure) {
        throw InMastheadFile<NotAMasthead>(failure, file);
    } catch (const MastheadTooLarge& failure) {
        throw InMastheadFile<MastheadTooLarge>(failure, file);
    }
}

std::string ReadMastheadFile(const FileLocation& location)
{
    FileReadingPath path(location, false);
    if (path.Length() > MastheadItem::maximumSize)
        throw MastheadTooLarge();
    FileReader reader(path, 0);
    std::string bytes;
    while (reader.Unfinished()) {
        unsigned char block[8192];
        Buffer buffer(Data(block, sizeof block));
        reader >> buffer;
        bytes.append(reinterpret_cast<char*>(block), buffer.position - block);
        if (bytes.size() > MastheadItem::maximumSize)
            throw MastheadTooLarge();
    }
    return bytes;
}

void MastheadItem::Load(const FileLocation& location, const MastheadTypeSet& types)
{
    // One read: the parts come from the bytes whose signature is checked, never from a later read.
    try {
        const std::string bytes = ReadMastheadFile(location);
        Load(Utf8Ref(bytes), types);
    } catch (...) {
        RethrowNamingMastheadFile(location);
    }
}

void MastheadItem::Load(const UStringRef<UTF8>& text, const MastheadTypeSet& types)
{
    GuardReceiverBase guard;
    MastheadSignaturePolicy policy;
    MastheadHeaderSetMaker maker(guard);
    MastheadPartLocator locator;
    MastheadHeaderReceiver& headerReceiver = maker(headers, 2);
    MessageReceiver& partReceiver = locator(parts);
    ReadMasthead(text, headerReceiver, partReceiver, signatures, policy(headers, types));
    operators.Clear();
    if (HasOperatorSet())
        ReadOperatorSet(text, operators);
    description = PartText(text, parts.description);
    encryptionCertificate = PartText(text, parts.encryptionCertificate);
}

void MastheadItem::ReadIcon(const FileLocation& masthead, const FileLocation& target) const
{
    const std::string bytes = ReadMastheadFile(masthead);
    const UStringRef<UTF8> icon = PartText(Utf8Ref(bytes), parts.icon);
    const std::vector<unsigned char> decoded = Base64Decode(BytesOf(icon));
    FileWritingPath out(target, FileWritingPath::OpenNewFileOrAsNewFile());
    FileWriter writer(out, uint64_t{0});
    writer << ConstData(decoded.data(), decoded.size());
    out.Close();
}

void MastheadItem::ReadOperatorSet(const FileLocation& masthead, MastheadOperatorSet& set) const
{
    const std::string bytes = ReadMastheadFile(masthead);
    ReadOperatorSet(Utf8Ref(bytes), set);
}

void MastheadItem::ReadOperatorSet(const UStringRef<UTF8>& masthead, MastheadOperatorSet& set) const
{
    set.LoadMastheadOperatorSet(PartText(masthead, parts.operatorList), true);
}

uint32_t MastheadItem::GetUniqueSiteID() const
{
    uint32_t id = headers.uniqueSiteID;
    if (id == 0)
        id = headers.serialNumber;
    if (id == 0 && signatures.AuthorizedSignerCount() != 0) {
        STACK_OF(X509)* chain = signatures.AuthorizedSigner(0);
        X509* signer = X509Count(chain) > 0 ? X509At(chain, 0) : nullptr;
        const ASN1_INTEGER* serial = signer ? KIV_CRYPTO(X509_get_serialNumber)(signer) : nullptr;
        if (serial)
            id = static_cast<uint32_t>(KIV_CRYPTO(ASN1_INTEGER_get)(serial));
    }
    if (GetMastheadType(signatures) == actionSiteMasthead)
        id |= 0x80000000u;
    return id;
}

AutoUString<UTF8> MastheadItem::CleanDescription() const
{
    const ConstData text = BytesOf(description.Ref());
    unsigned end = text.Length();
    while (end > 0 && text[end - 1] == '\n')
        --end;
    AutoUString<UTF8> clean;
    clean += Utf8Ref(ConstData(text.begin(), end));
    return clean;
}
