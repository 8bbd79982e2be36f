#pragma once
// What a parent makes of a posted results document: "##SN001" (its CRC-32 checked unless it is 0),
// "##SC001" (inflated, its CRC checked unless 0) and "PRFILE:" archives, unwrapped down to the reports.
// "##SE001" cannot be opened here: it counts as one sealed section.

#include <string>
#include <vector>

namespace e2e {

struct ResultDocument {
    std::string signature;            // the first seven bytes
    bool checksumOK = true;           // every check value that was not zero matched
    int compressedSections = 0;       // "##SC001" sections met
    int sealedSections = 0;           // "##SE001" sections met
    std::vector<std::string> reports;  // the innermost contents, in order
    std::string error;                // empty when the document read whole
};

ResultDocument ReadResultDocument(const std::string& bytes);

}  // namespace e2e
