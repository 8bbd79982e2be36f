#pragma once
// What a parent makes of a posted results document: "##SN001" (its CRC-32 checked unless it is 0),
// "##SC001" (inflated, its CRC checked unless 0) and "PRFILE:" archives, unwrapped down to the reports.
// "##SE001" counts as one sealed section; given an opener (a parent holding the key) it is read further when
// the opener opens it.

#include <functional>
#include <string>
#include <vector>

namespace e2e {

struct ResultDocument {
    std::string signature;            // the first seven bytes
    bool checksumOK = true;           // every check value that was not zero matched
    int compressedSections = 0;       // "##SC001" sections met
    int sealedSections = 0;           // "##SE001" sections met
    int openedSections = 0;           // those of them the opener opened
    std::vector<std::string> reports;  // the innermost contents, in order
    std::string error;                // empty when the document read whole
};

// Opens a "##SE001" document (signature included) to its content; false when it cannot.
using SealedOpener = std::function<bool(const std::string& document, std::string& content)>;

ResultDocument ReadResultDocument(const std::string& bytes, const SealedOpener& opener = SealedOpener());

}  // namespace e2e
