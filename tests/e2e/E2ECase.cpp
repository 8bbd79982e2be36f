/*
 * Turns the line-based text of an end-to-end case into a Case. The first word of a line selects
 * its branch: settings, copies, keys and flags are gathered in the Case wherever they stand, while
 * actions and expectations become Steps, which keep the order of the text. A block step also takes
 * the lines below it, up to a line that reads end. The first line that breaks a rule throws, so a
 * caller gets a complete Case or none. Text is stored as written; Unescape is a separate helper
 * that the reading does not call.
 */
#include "E2ECase.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

namespace {

// Splits at white space and drops it, so the number and width of the blanks are lost. Values in
// which blanks matter are therefore cut from the line itself in ReadCase, with the words used only
// to find the place.
std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// The blocks of the notification cases.
bool IsNotifyBlock(const std::string& kind) { return kind == "source-answer-nth" || kind == "proxy-saw"; }

// The blocks of the kept-connection cases.
bool IsConnectionBlock(const std::string& kind) { return kind == "held-request"; }

// Decides whether ReadCase goes on to collect lines up to end. A block kind that is not listed
// here is refused as an unknown line, and one that also has a branch of its own before the block
// branch would never get its lines read.
bool IsBlock(const std::string& kind)
{
    return kind == "parent-answer" || kind == "parent-answer-hex" || kind == "client" || kind == "expect" || kind == "parent-saw" ||
           kind == "parent-results" || kind == "udp-expect" || kind == "rows" || kind == "sql" || kind == "write" || kind == "write-mode" ||
           kind == "hold" || kind == "held-expect" || kind == "eventually-rows" || kind == "source-answer" ||
           kind == "source-saw" || kind == "client-parallel" || kind == "signed-site" || kind == "link-saw" ||
           kind == "client-sealed" || kind == "smime-verified" || kind == "site-archive" || kind == "write-archive" ||
           IsNotifyBlock(kind) || IsConnectionBlock(kind);
}

}  // namespace

// Replaces backslash r, backslash n and a doubled backslash, reading from left to right. A doubled
// backslash followed by n therefore gives one backslash and the letter n, not a line feed. Before
// any other character the backslash stays, so \t remains two characters.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The length check keeps a backslash at the very end from looking past the text; it is
        // copied as it is.
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == 'r' || next == 'n' || next == '\\') {
                out += next == 'r' ? '\r' : next == 'n' ? '\n' : '\\';
                // Steps over the escaped character, as the loop itself only moves past the
                // backslash. Otherwise the letter would be copied a second time.
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

Case ReadCase(const std::string& file)
{
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file);
    Case result;
    result.file = file;
    std::string line;
    int number = 0;
    // Captures by reference, so the message carries the line and number current at the moment of
    // the call. It always throws, and the branches rely on that: what follows a check uses the
    // words without testing them again.
    auto fail = [&](const std::string& why) {
        throw std::runtime_error(file + ":" + std::to_string(number) + ": " + why + ": " + line);
    };
    while (std::getline(in, line)) {
        ++number;
        // Lets a case with CRLF line ends read like any other. Words would drop the CR as white
        // space, but values cut out of the line by position would keep it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // Only a # in the first column starts a comment, and only outside blocks: the block loop
        // reads its own lines, so a # line there is content.
        if (line[0] == '#') {
            if (result.title.empty()) result.title = line.substr(line.find_first_not_of("# "));
            continue;
        }
        const std::vector<std::string> words = Words(line);
        // Refers into words, which holds copies, so it stays valid when the block loop below
        // overwrites line.
        const std::string& kind = words[0];
        if (kind == "relays") {
            if (words.size() != 2 || (words[1] != "1" && words[1] != "2")) fail("relays 1 or 2");
            result.relays = std::stoi(words[1]);
        } else if (kind == "tls-source") {
            if (words.size() < 2 || words.size() > 3 || words[1].compare(0, 4, "127.") != 0 ||
                (words.size() == 3 && words[2] != "relay-cert"))
                fail("tls-source <loopback address> [relay-cert]");
            result.tlsSource = words[1];
            result.tlsSourceRelayCertificate = words.size() == 3;
        } else if (kind == "link") {
            if (words.size() != 3 || words[1] != "B" || words[2].compare(0, 4, "127.") != 0 || words[2] == "127.0.0.1")
                fail("link B <loopback address other than 127.0.0.1>");
            result.linkFrom = words[2];
        } else if (kind == "https-tree") {
            result.httpsTree = true;
        } else if (kind == "not-started") {
            result.notStarted = true;
        } else if (kind == "no-parent") {
            result.noParent = true;
        } else if (kind == "recipe") {
            if (words.size() != 3 || (words[1] != "A" && words[1] != "B") ||
                (words[2] != "run.sh" && words[2] != "setup"))
                fail("recipe A|B run.sh|setup");
            result.recipes.emplace_back(words[1], words[2]);
        } else if (kind == "setting") {
            const auto equals = line.find(" = ");
            // The value may be empty if a blank follows the equals sign, as four words are enough.
            // The first " = " is the divider, so the value may contain another one but the key may
            // not.
            if (words.size() < 4 || equals == std::string::npos) fail("setting A|B <key> = <value>");
            const std::string head = line.substr(0, equals);
            // The search starts at 7, the length of "setting", so that the relay's letter is not
            // looked for in the keyword. For "setting A My Key = 5" the letter is at 8 and the key
            // starts at 8 + 1 + 1 = 10, giving "My Key" with its blank.
            const std::string key = head.substr(head.find(words[1], 7) + words[1].size() + 1);
            result.settings.push_back({words[1], key, line.substr(equals + 3)});
        } else if (kind == "copy") {
            if (words.size() != 4 || words[3].find("..") != std::string::npos || words[3][0] == '/')
                fail("copy A|B <file> <path below the root>");
            // The order changes here: the line names the source before the target, the entry holds
            // the relay, the target and then the source.
            result.copies.push_back({words[1], words[3], words[2]});
        } else if (kind == "credentials") {
            if (words.size() < 2 || words.size() > 3 ||
                (words.size() == 3 && words[2] != "legacy" && words[2] != "deployment"))
                fail("credentials A|B [legacy|deployment]");
            const std::string store = "var/opt/KIVClient/KeyStorage/";
            if (words.size() == 3 && words[2] == "deployment") {
                // Made when the case starts (the runner knows the relay's ID and the deployment's owner then).
                result.deploymentCredentials.push_back(words[1]);
                result.copies.push_back({words[1], store + "__ClientCertificate.crt", cDeploymentCertificate});
                result.copies.push_back({words[1], store + "__ClientCACertificate.crt", cDeploymentOwner});
                result.copies.push_back({words[1], store + "__ClientKey.pvk", "%PKI%/relay.key.pem"});
                // Leaves before the copies below, which would otherwise add the ordinary
                // certificates for the same targets.
                continue;
            }
            // With deployment dealt with above and other words refused, a third word can only be
            // legacy. It changes the names of the two certificate targets; the key keeps its name
            // in all three forms.
            const bool legacy = words.size() == 3;
            result.copies.push_back({words[1], store + (legacy ? "__ClientCertLegacy.crt" : "__ClientCertificate.crt"),
                                     "%PKI%/relay.cert.pem"});
            result.copies.push_back({words[1], store + (legacy ? "__ClientCACertLegacy.crt" : "__ClientCACertificate.crt"),
                                     "%PKI%/owner.cert.pem"});
            result.copies.push_back({words[1], store + "__ClientKey.pvk", "%PKI%/relay.key.pem"});
        } else if (kind == "computerid") {
            if (words.size() != 3) fail("computerid A|B <id>");
            result.computerIDs.emplace_back(words[1], words[2]);
        } else if (kind == "masthead-header") {
            if (words.size() < 3) fail("masthead-header A|B <line>");
            // Keeps the header from its first word to the end of the line, so the blanks inside it
            // survive.
            result.mastheadHeaders.emplace_back(words[1], line.substr(line.find(words[2], 16)));
        } else if (kind == "decryption-key" || kind == "masthead-encryption-certificate") {
            // Without a slash or a dot the name can be neither a path nor carry an extension;
            // parent-key below has the same rule.
            if (words.size() != 3 || (words[1] != "A" && words[1] != "B") ||
                words[2].find_first_of("/.") != std::string::npos)
                fail(kind + " A|B <PKI name>");
            (kind == "decryption-key" ? result.decryptionKeys : result.mastheadEncryptionCertificates)
                .emplace_back(words[1], words[2]);
        } else if (kind == "parent-key") {
            if (words.size() != 2 || words[1].find_first_of("/.") != std::string::npos) fail("parent-key <PKI name>");
            result.parentKey = words[1];
        } else if (kind == "stop" && words.size() == 3) {
            if (words[2] != "exits") fail("stop A|B exits");
            result.steps.push_back(Step{kind, {words[1], words[2]}, {}});
        } else if (kind == "stop" || kind == "start" || kind == "kill") {
            if (words.size() != 2) fail(kind + " A|B");
            result.steps.push_back(Step{kind, {words[1]}, {}});
        } else if (kind == "server-setting") {
            const auto equals = line.find(" = ");
            if (words.size() < 6 || equals == std::string::npos) fail("server-setting A|B <subkey> <name> = <value>");
            // Finds the relay's letter after the 14 characters of the keyword, then the subkey
            // after that, and skips one blank. In "server-setting A Sub The Name = 7" the letter
            // is at 15, Sub at 17, and the name runs from 21 up to the divider at 29: "The Name".
            const std::size_t nameAt = line.find(words[2], line.find(words[1], 14) + 1) + words[2].size() + 1;
            result.serverSettings.push_back(
                {words[1], words[2], line.substr(nameAt, equals - nameAt), line.substr(equals + 3)});
        } else if (kind == "release") {
            if (words.size() != 2) fail("release <name>");
            result.steps.push_back(Step{kind, {words[1]}, {}});
        } else if (kind == "capture") {
            if (words.size() < 3) fail("capture <name> <regular expression>");
            const std::size_t at = line.find(words[2], line.find(words[1]) + words[1].size());
            result.steps.push_back(Step{kind, {words[1], line.substr(at)}, {}});
        } else if (kind == "parent-answer-clear" || kind == "parent-hold" || kind == "parent-release") {
            if (words.size() != 3) fail(kind + " <method> <path>");
            result.steps.push_back(Step{kind, {words[1], words[2]}, {}});
        } else if (kind == "parent-hold-until") {
            // Words are never empty, so finding no other character means at least one digit. The
            // count is only checked here and stays text in the step.
            if (words.size() != 4 || words[1].find_first_not_of("0123456789") != std::string::npos)
                fail("parent-hold-until <count> <method> <path>");
            result.steps.push_back(Step{kind, {words[1], words[2], words[3]}, {}});
        } else if (kind == "parent-down") {
            if (words.size() != 1) fail("parent-down");
            result.steps.push_back(Step{kind, {}, {}});
        } else if (kind == "parent-up") {
            if (words.size() != 2 || words[1].find_first_not_of("0123456789") != std::string::npos)
                fail("parent-up <seconds after parent-down>");
            result.steps.push_back(Step{kind, {words[1]}, {}});
        } else if (kind == "parent-asked-within") {
            if (words.size() != 4 || words[1].find_first_not_of("0123456789") != std::string::npos)
                fail("parent-asked-within <seconds> <METHOD> <path>");
            result.steps.push_back(Step{kind, {words.begin() + 1, words.end()}, {}});
        } else if (kind == "parent-uploads") {
            result.steps.push_back(Step{kind, {}, {}});
        } else if (kind == "eventually") {
            // The query and the text are kept as separate words, so a text with several words is
            // spread over the rest of the step's words and its spacing is lost.
            if (words.size() < 4) fail("eventually A|B <query> <text>");
            Step step{kind, {words.begin() + 1, words.end()}, {}};
            result.steps.push_back(step);
        } else if (kind == "files") {
            if (words.size() != 5 || words[2].find("..") != std::string::npos || words[2][0] == '/')
                fail("files A|B <relative folder> <count> <text>");
            result.steps.push_back(Step{kind, {words.begin() + 1, words.end()}, {}});
        } else if (kind == "file") {
            // Unlike files above, which is a step, file adds to the Case's own list, so its place
            // among the steps is not recorded.
            if (words.size() < 4 || words[2].find("..") != std::string::npos || words[2][0] == '/')
                fail("file A|B <relative path> <text>");
            result.files.push_back({words[1], words[2], line.substr(line.find(words[3], 6 + words[2].size()))});
        } else if (kind == "upload-with-kills") {
            if (words.size() != 7) fail("upload-with-kills A|B <sha1> <bytes> <chunk> <append kills> <hand-over kills>");
            result.steps.push_back(Step{kind, {words.begin() + 1, words.end()}, {}});
        } else if (kind == "source-hold" || kind == "source-release") {
            if (words.size() != 1) fail(kind);
            result.steps.push_back(Step{kind, {}, {}});
        } else if (kind == "proxy-agent") {
            if (words.size() != 2) fail("proxy-agent A|B");
            result.steps.push_back(Step{kind, {words[1]}, {}});
        } else if (kind == "remove") {
            if (words.size() < 3) fail("remove A|B <relative path>");
            result.steps.push_back(Step{kind, {words.begin() + 1, words.end()}, {}});
        } else if (kind == "expect-bytes") {
            if (words.size() != 2) fail("expect-bytes <name>");
            result.steps.push_back(Step{kind, {words[1]}, {}});
        } else if (kind == "expect-fields") {
            if (words.size() < 2) fail("expect-fields <name> ...");
            result.steps.push_back(Step{kind, {words.begin() + 1, words.end()}, {}});
        } else if (kind == "udp-listen") {
            if (words.size() != 3) fail("udp-listen <address> <port>");
            result.steps.push_back(Step{kind, {words.begin() + 1, words.end()}, {}});
        } else if (IsBlock(kind)) {
            Step step{kind, {words.begin() + 1, words.end()}, {}};
            if (kind == "client" && (step.words.size() < 2 || step.words.size() > 3 ||
                                     (step.words.size() == 3 && step.words[2] != "deflate" && step.words[2] != "raw")))
                fail("client <from address> A|B [deflate|raw]");
            if (kind == "client-parallel" && (step.words.size() < 3 || step.words.size() > 4 ||
                                              (step.words.size() == 4 && step.words[3] != "raw")))
                fail("client-parallel <count> <from address> A|B [raw]");
            // A plain file name is wanted: a slash is refused, but a dot is allowed, unlike in the
            // PKI names of the key lines.
            if (kind == "smime-verified" && (step.words.size() != 1 || step.words[0].find('/') != std::string::npos))
                fail("smime-verified <PKI file>");
            if (kind == "client-sealed" && step.words.size() != 3) fail("client-sealed <from address> A|B <PKI name>");
            if (kind == "udp-expect" && step.words.size() != 1) fail("udp-expect <address>");
            if (kind == "hold" && (step.words.size() < 3 || step.words.size() > 5 ||
                                   (step.words.size() > 3 && step.words[3] != "tls")))
                fail("hold <name> <from address> A|B [tls [<computer id>|relay-cert]]");
            if (kind == "held-expect" && step.words.size() != 1) fail("held-expect <name>");
            if (kind == "held-request" && step.words.size() != 2) fail("held-request <name> A|B");
            if (kind == "proxy-saw" && !step.words.empty()) fail("proxy-saw");
            if (kind == "source-answer-nth" &&
                (step.words.size() != 1 || step.words[0].find_first_not_of("0123456789") != std::string::npos ||
                 step.words[0] == "0"))
                fail("source-answer-nth <request number from 1>");
            if ((kind == "rows" || kind == "sql" || kind == "eventually-rows") && step.words.size() != 1)
                fail(kind + " A|B");
            // Method and path come together or not at all, so a single word is refused.
            if ((kind == "parent-answer" || kind == "parent-answer-hex" || kind == "parent-saw") &&
                step.words.size() != 0 && step.words.size() != 2)
                fail(kind + " [<method> <path>]");
            if (kind == "write" && step.words.size() < 2) fail("write A|B <relative path>");
            // Digits 0 to 7 only, so 0644 passes and 0698 does not. The path may contain blanks
            // and then fills several words, hence no upper limit.
            if (kind == "write-mode" && (step.words.size() < 3 || step.words[1].find_first_not_of("01234567") !=
                                                                    std::string::npos))
                fail("write-mode A|B <octal mode> <relative path>");
            if (kind == "signed-site" && (step.words.size() != 2 || step.words[1].find_first_not_of("0123456789") !=
                                                                       std::string::npos))
                fail("signed-site A|B <version>");
            if (kind == "site-archive" && (step.words.size() < 1 || step.words.size() > 2 ||
                                           (step.words.size() == 2 && step.words[1] != "plain")))
                fail("site-archive <path> [plain]");
            if (kind == "write-archive" && step.words.size() < 2) fail("write-archive A|B <relative path>");
            // Tells a block closed by end from one cut off by the end of the text, since the loop
            // stops in both cases.
            bool ended = false;
            while (std::getline(in, line)) {
                // Block lines count too, so that a message about a later line still gives its true
                // number.
                ++number;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                // The line must be exactly end: with a blank before or after it, it is content.
                // Empty lines are content as well, though they are skipped outside blocks.
                if (line == "end") {
                    ended = true;
                    break;
                }
                step.lines.push_back(line);
            }
            if (!ended) fail("block without end");
            result.steps.push_back(step);
        } else {
            fail("unknown line");
        }
    }
    return result;
}

}  // namespace e2e
