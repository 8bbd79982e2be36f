#pragma once
// A site signed at run time by the owner of a relay's development masthead, as a parent serves it: the
// directory answer's body (the compressed signed list) and the full-site archive.

#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct SignedSite {
    std::string list;      // compressed, signed "__sdirlist" text
    std::string fullSite;  // compressed archive of the files
    std::string signedText;  // the signed list uncompressed ("__sdirlist")
};

// files: name and content. work: an empty folder of the caller's. fullSiteURL: named by the list.
SignedSite MakeSignedSite(const std::string& work, const std::string& masthead, const std::string& sourceDir,
                          unsigned version, const std::vector<std::pair<std::string, std::string>>& files,
                          const std::string& fullSiteURL, const std::string& extraHeaders = "");

// An archive of the files, compressed or plain. work: a folder of the caller's, reused by later calls.
std::string MakeSiteArchive(const std::string& work, const std::vector<std::pair<std::string, std::string>>& files,
                            bool compressed);

// "{<many-version>}" in the name replaced by the SHA-1 of that many-version ("{3,1}"). work: a folder of the
// caller's.
std::string WithManyVersionDigests(const std::string& work, const std::string& name);

// Hex digits (blanks ignored) as bytes; throws on anything else.
std::string BytesOfHex(const std::string& hex);

}  // namespace e2e
