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
};

// files: name and content. work: an empty folder of the caller's. fullSiteURL: named by the list.
SignedSite MakeSignedSite(const std::string& work, const std::string& masthead, const std::string& sourceDir,
                          unsigned version, const std::vector<std::pair<std::string, std::string>>& files,
                          const std::string& fullSiteURL);

}  // namespace e2e
