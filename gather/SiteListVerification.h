#pragma once
// Checking a site's content against its signed file list: the list's signature against the rights the site's
// masthead gives (a custom site's owner or user signers, an operator site's operator, the action site's owner),
// and each listed file against the list's best acceptable digest.

#include <string>

#include "crypto/HashAlgorithms.h"
#include "crypto/OpenSSLHashValue.h"
#include "platform/FileLocation.h"
#include "site/FileListHeaderSet.h"
#include "site/STDFileList.h"

// Reads the (possibly compressed) signed list of the site gathered from siteURL; throws when the signature is
// missing, broken or from a signer the masthead does not allow.
void ReadVerifiedSiteFileList(const std::string& siteURL, const FileLocation& file, STDFileList& list,
                              FileListHeaderSet& headers);

// The item's digest of the strongest acceptable algorithm; null when it has none.
const OpenSSLHashValue* BestHash(const HashAlgorithms& algorithms, const STDFileItem& item);
bool DigestMatches(const FileLocation& file, const OpenSSLHashValue& expected);
