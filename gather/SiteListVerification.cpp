#include "gather/SiteListVerification.h"

#include "crypto/AllowableHashAlgorithms.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "formats/URL.h"
#include "gather/GatherURLInfo.h"
#include "gather/SiteMasthead.h"
#include "http/server/HTTPText.h"
#include "platform/FileReadingLoop.h"
#include "site/ReadFileList.h"
#include "trust/CustomSiteSignaturePolicy.h"
#include "trust/FileListSignaturePolicy.h"

void ReadVerifiedSiteFileList(const std::string& siteURL, const FileLocation& file, STDFileList& list,
                              FileListHeaderSet& headers)
{
    const MastheadItem masthead = GetMastheadFromURL(URL(HTTPText::Ref(siteURL)));
    const GatherURLInfo info(HTTPText::Ref(siteURL));
    if (info.IsCustomSite()) {
        const CustomSiteSignaturePolicy policy(masthead.signatures, info.SiteTag(),
                                               CustomSiteSignaturePolicy::SiteOwnerOrUserSigner);
        ReadSTDFileList(file, 0, list, policy, headers);
        return;
    }
    const uint32_t n = info.IsOperatorSite() ? info.OperatorSiteNumber() : 0;
    FileListSignaturePolicy policy(true, n, n != 0, false, U8(""));
    policy.SetKeys(masthead.signatures);
    ReadSTDFileList(file, 0, list, policy, headers);
}

const OpenSSLHashValue* BestHash(const HashAlgorithms& algorithms, const STDFileItem& item)
{
    return AllowableHashAlgorithms::ChooseBestHash(algorithms, item.hashes);
}

bool DigestMatches(const FileLocation& file, const OpenSSLHashValue& expected)
{
    const int32_t nid = expected.GetAlgorithm();
    HashSet hashes;
    // Read in large chunks: a site of many files is read back here once each, and small reads cost a seek
    // and a read call per 2 KiB.
    DataReceiver& receiver = hashes(HashAlgorithmSet(nid));
    receiver.Start();
    FileReadingPath path(file, false);
    // The length asked once; a file that ends early (changed meanwhile) just gives another digest.
    UnixPlatform::FileReader reader;
    reader.Start(path, 0);
    unsigned char buffer[65536];
    while (reader.Position() < reader.Length()) {
        Buffer chunk(Data(buffer, buffer + sizeof buffer));
        reader >> chunk;
        if (chunk.position == buffer) break;
        receiver.Receive(ConstData(buffer, chunk.position));
    }
    path.Close();
    receiver.ReceiveEnd();
    return hashes.Get(nid)->Value() == expected;
}
