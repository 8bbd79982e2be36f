#pragma once
// One end-to-end case, read from a data file under tests/e2e/cases/. The file is a list of lines; "#" starts
// a comment line. Set-up lines come first:
//
//   relays 1|2                       one relay A under the stub parent, or A under the stub and B under A
//   setting A|B <key> = <value>      a client-form setting of a relay ("_Trennavar Server_ClientRegister_...")
//   computerid A|B <id>              the relay's own computer ID
//   masthead-header A|B <line>       a further header of the relay's deployment masthead
//   no-parent                        relay A's parent URL setting is stored empty
//   recipe A|B run.sh|setup          the relay's data folder is made by a recipe of the project, given the
//                                    relay's parent as an administrator would give it (the stub parent for A, A
//                                    for B, through the link when there is one): run.sh's (tools/make-run-data.sh
//                                    with KIV_PARENT) or the setup script's (kivrelay-setup --parent). The runner
//                                    then adds only what it needs beside it (storage and log paths, binding, IDs,
//                                    the case's settings) and none of the parent settings
//   file A|B <path> <text>           a file below the relay's storage folder (var/opt/KIVRelay), with the text
//   copy A|B <file> <path>           the file (e.g. %PKI%/relay.cert.pem) copied to the path below the relay's root
//                                    folder (KIV_ROOT), e.g. the relay's own client credentials under
//                                    var/opt/KIVClient/KeyStorage, which authenticating mode needs
//   credentials A|B [legacy|deployment]  the development PKI's relay certificate, the site owner's CA certificate
//                                    and the relay key as the relay's own client credentials: it serves TLS with
//                                    them, trusts its peers' certificates by the CA and asks its parent over https
//                                    (a parent answering "x-tavrix-authenticating: false" turns that off); "legacy":
//                                    under the legacy names, which the relay serves and trusts by alike but with
//                                    which it asks its parent over plain http. With a link, B's certificate is
//                                    one issued at the start like it that also names the link's address.
//                                    "deployment": credentials as a deployment issues them, which a parent relay
//                                    accepts as a client certificate: a certificate naming "ComputerID:<the relay's
//                                    computerid>" (and localhost, 127.0.0.1, the link's address for B) issued by
//                                    the owner that signs the relays' deployment mastheads, that owner as the CA
//                                    certificate, the relay key. Give every relay of the case these; with
//                                    https-tree the stub parent then serves a certificate of that owner too
//   server-setting A|B <subkey> <name> = <value>   an entry of the server section
//                                    "Software\Tavrix\Trennavar Server\<subkey>" (the name may hold blanks)
//   link B <address>                 relay B reaches relay A through a link (RelayLink.h) that carries its
//                                    connections from that loopback address (127.0.0.2 and up), so that A sees
//                                    B as a computer of its own rather than its local client; B also listens on
//                                    the address (where A sends it notifications). B's registration parent URL
//                                    names the link; other parent settings of B use %LINK_PORT%
//   https-tree                       the stub parent also serves TLS (the development relay certificate), and the
//                                    relays' registration parent URLs are https (give the relays "credentials")
//   decryption-key A|B <name>        the development PKI's <name>.key.pem and <name>.cert.pem, one after the
//                                    other, as the relay's report decryption key "Encryption Keys/<name>.pvk"
//                                    below its storage folder (owner-only)
//   masthead-encryption-certificate A|B <name>  the relay's masthead carries the PKI's <name>.cert.pem as its
//                                    "Encryption-Certificate" part: reports it sends up are sealed to it
//   parent-key <name>                the stub parent holds the PKI's <name> key pair: "##SE001" sections it
//                                    opens are read further (parent-results "opened N", "report", ...)
//   not-started                      the relays wait for a "start" step (files can be seeded before it)
//   tls-source <address>             a stub host on that loopback address serving TLS, with a fresh
//                                    self-signed certificate for the address that nothing trusts by itself
//   tls-source <address> relay-cert  the same serving the development PKI's relay certificate ("localhost",
//                                    signed by the site owner) in its place: a TLS parent or child relay
//
// Then the steps, run in order; a block ends with a line "end":
//
//   parent-answer [<method> <path>]  the stub parent's answer to every request from now on: status line,
//     ...                            header lines, a blank line, body lines (joined with CR LF, each ended by
//   end                              CR LF); a Content-Length is added. With a method and a path (the target
//                                    before "?"), only to those requests; they take it before any other answer
//   parent-answer-clear <method> <path>  drops the answer set for those requests: they take the others again
//   parent-hold-until <N> <method> <path>  as parent-hold, until N such requests wait at once: then they are all
//                                    answered, and so is every later one; should N never wait together, each held
//                                    one is answered 500 "Held Too Long" 30 s after it came. Proof that N were open
//                                    at once through the relays
//   parent-hold <method> <path>      from now on the stub parent receives such requests (parent-saw sees them)
//                                    but answers none until "parent-release <method> <path>": a relay killed
//                                    meanwhile is killed in the middle of that exchange
//   parent-answer-hex [<method> <path>]  the same with a binary body: each body line is bytes in hex (blanks
//     ...                            ignored, "#" starts a comment), e.g. a mailbox response
//   end
//   client <from address> A|B [deflate|raw]  one HTTP/1.1 request from the address to the relay: request
//     ...                            line, header lines, optionally a blank line and body lines; Host and
//   end                              Content-Length are added; "deflate" sends the body zlib-compressed; with
//                                    "raw" the body lines are joined with nothing added
//   client-sealed <from address> A|B <name>  as "client ... raw", but the body is sealed as "##SE001" to the
//     ...                            development PKI's <name>.cert.pem (an encrypting client)
//   end
//   client-parallel <count> <from address> A|B [raw]   the same request sent <count> times at once, each on
//     ...                            a connection of its own; the next "expect" checks every answer
//   end
//   expect                           checks of the last answer: "status N", "header <name> <value>",
//     ...                            "header-prefix <name> <value>", "header-has <name> <text>",
//                                    "no-header <name>", "body <text>",
//   end                              "body-has <text>"
//   smime-verified <file>            the last answer's body is an S/MIME signed message that "openssl smime
//     ...                            -verify" accepts with the development PKI's <file> as its CA file (any
//   end                              purpose); "has <text>" lines: the signed content holds each text
//   parent-saw [<method> <path>]     checks of what the stub received: "count N", then checks of the last
//     ...                            request: "method M", "path P", "query-has <text>", "query-lacks <text>",
//   end                              "header <name> <value>", "no-header <name>", "body <text>"; with a method
//                                    and a path, of the requests with those only
//   source-answer                    the TLS source's answer to every request, as parent-answer without
//     ...                            method and path
//   end
//   source-answer-nth <n>            the TLS source's answer to the n-th request it receives (from 1), in
//     ...                            place of the source-answer
//   end
//   source-hold, source-release      from "source-hold" on, the TLS source receives requests (source-saw sees
//                                    them) but answers none until "source-release"
//   proxy-agent A|B                  before the relay starts: a stub proxy agent on 127.0.0.1 at the relay's port
//                                    + 3, answering every request "200 OK" (should another socket hold that port,
//                                    on a free one named to the relay as "ProxyAgent" "Notifications" "PortOverride")
//   proxy-saw                        waits (120 s at most) for a request to the proxy agent, then checks what it
//     ...                            received as parent-saw does ("count N", then checks of the last request)
//   end
//   source-saw                       checks of what the TLS source received, as parent-saw; "tls N": the
//     ...                            connections that began a TLS handshake, completed or refused
//   end
//   parent-uploads                   from now on the stub parent takes uploads: it keeps the body of a request
//                                    whose "range=<start>,..." starts at the size it holds, and answers
//                                    "Success: <size held>,0,0\r\n"
//   rows A|B                         checks of files under the relay's storage folder (var/opt/KIVRelay):
//     file <relative path>           the SQLite database the following lines read
//     <select> => <rows>             the rows, columns joined with "|", rows with ";" ("" for none)
//     exists|missing <relative path> a file there or not
//     size <bytes> <relative path>   a file of that size
//   end
//   eventually-rows A|B              the checks of "rows", repeated until all hold (120 s at most)
//     ...
//   end
//   stop A|B, start A|B              stops the relay (SIGTERM) or starts it again on the same root and port
//   stop A|B exits                   the same, failing unless the relay exits with status 0 on its own (30 s)
//   kill A|B                         ends the relay with SIGKILL
//   write A|B <relative path>        writes a file under the relay's storage folder: the block's lines joined
//     ...                            with nothing added (folders made as needed)
//   end
//   write-mode A|B <octal mode> <relative path>   the same, given the mode and renamed into place whole
//     ...                            (a plug-in script 0755, an inbox message the relay must never see half-written)
//   end
//   signed-site A|B <version>        a site of that version signed by the owner of the relay's masthead; the
//     <name> <text>                  block's lines name its files and their texts. From now on the stub parent
//   end                              answers a GET of "/cgi-bin/qvtrennavar/KIVGatherMirror.exe" with its signed
//                                    list (local address http://127.0.0.1:%PARENT_PORT%/v<version>/) and of
//                                    "/v<version>/__fullsite" with its archive ("/v<version>/__sdirlistc": the
//                                    list). A file's text may be "hex:<bytes in hex>" or "@<name>" (bytes kept
//                                    below). Other block lines: "header <line>" (a further list header, e.g.
//                                    "sitedifflist: 011"), "answer-header <name> <value>" (a further header of
//                                    the directory answer), "no-local-address" (no "x-kiv-http-local-addr"),
//                                    "fullsiteurl <url>" (the list's in place of the stub's). The bytes are kept
//                                    as "/v<version>/__sdirlistc", "/v<version>/__sdirlist" (signed, plain) and
//                                    "/v<version>/__fullsite", each file's as "/v<version>/<name>"
//   site-archive <path> [plain]      an archive of the block's files ("<name> <text>" as in signed-site; in a
//     <name> <text>                  name, "{<many-version>}" becomes that many-version's SHA-1), compressed
//   end                              unless "plain": the stub parent answers a GET of the path with it; its
//                                    bytes are kept as "<path>"
//   write-archive A|B <relative path>  the same archive, written under the relay's storage folder (mode 0600,
//     ...                            renamed into place whole)
//   end
//   expect-bytes <name>              the last answer's body is exactly the bytes kept under the name
//   expect-fields <name> ...         the last answer's header field names are exactly these, in this order
//   remove A|B <relative path>       deletes a file below the relay's storage folder (it must be there)
//   sql A|B                          runs statements on a database under the storage folder: "file <relative
//     ...                            path>", then one statement a line
//   end
//   upload-with-kills A|B <sha1> <bytes> <chunk> <append kills> <hand-over kills>   posts a file of a fixed
//                                    pattern (UploadWithKills.h) in chunks, killing (SIGKILL) and starting the
//                                    relay at seeded random points; no answer may fall below an earlier one and
//                                    the stub parent (parent-uploads) must end up holding the file whole. The
//                                    seed is printed on failure; KIV_E2E_SEED sets it
//   eventually parent held <text>    waits until the bytes the stub parent holds from uploads equal the text
//   eventually parent saw <METHOD> <path>  waits until the stub parent has received such a request (120 s at most)
//   eventually parent saw /<path> [<header> <value>]  waits until the stub parent received a request for the
//                                    path (query aside), with that header's value when given (120 s at most)
//   eventually parent requests <N> <METHOD> <path>  waits until the stub parent received at least N such requests
//   eventually source saw ...        the same of the TLS source (every form of "eventually parent saw")
//   eventually A|B <query> <text>    GETs the relay's ClientRegister with the query (or, when it starts with
//                                    "/", that target) from 127.0.0.1 until the answer's body holds the text
//                                    (120 s at most)
//   eventually A|B tls <id> <query> <text>  the same over TLS, presenting a development client certificate
//                                    naming "ComputerID:<id>" (as "hold ... tls <id>")
//   eventually A|B database <id>     waits until the relay's registration database holds the computer
//   eventually A|B file-has <path> <text>  waits until that file holds the text (runs of blanks in the file
//                                    count as one)
//   eventually A|B exists|missing|empty <relative path>  waits (120 s at most) for a file below the storage
//                                    folder to be there or not, or for a folder there to hold no regular file
//                                    (the path may hold blanks)
//   eventually A|B log <text>        waits (120 s at most) for the relay's log to hold the text
//   eventually A|B log-count <N> <text>  waits (120 s at most) for the relay's log to hold the text at least N
//                                    times (the log is kept across a kill and a start: a line written again)
//   files A|B <relative folder> <count> <text>  writes count files "seed-1", "seed-2", ... holding the text
//   parent-results                   checks of the last POST to a "PostResults" path the stub received, its
//     ...                            body read as a results document: "signature <7 bytes>", "checksum-ok",
//     ...                            "compressed N" and "sealed N" ("##SC001"/"##SE001" sections met),
//     ...                            "reports N", "report <text>" (one of the innermost contents), "posts N";
//   end                              other lines as in parent-saw
//   (expect and parent-saw also take "header-lacks <name> <text>", "body-lacks <text>" and
//   "inflated-body-has <text>": the body, a zlib stream, inflated holds the text)
//   (parent-saw and source-saw also take "over-tls" and "over-plain": how the last request reached the stub, and
//   "inflated-body-lacks <text>": the body, a zlib stream, inflated does not hold the text)
//   eventually parent requests-within <seconds> <N> <METHOD> <path>  as "eventually parent requests", waiting
//                                    the seconds given: for what a relay sends after a period counted in minutes
//   eventually parent report <text>  waits (120 s at most) until a results post to the stub holds the report
//   eventually parent results N      waits until the stub received N results posts
//   eventually parent saw <text>     (any other text) waits until a request the stub parent received holds the text in its
//                                    request line or body (120 s at most)
//   udp-listen <address> <port>      a fake client's datagram socket, bound when the step runs
//   udp-expect <address>             waits (120 s at most) for the datagrams the socket must receive: "count N"
//     ...                            (exactly N: a further 500 ms brings no more), "prefix <text>" (each
//   end                              datagram), "hex-at <offset> <hex>" (each), "same" (all alike)
//
//   hold <name> <from address> A|B [tls [<computer id>|relay-cert]]   like "client", but the connection stays open
//     ...                            under the name (over TLS with "tls", presenting a development client
//   end                              certificate naming "ComputerID:<id>" when an ID is given, the development
//                                    PKI's relay certificate with "relay-cert"); its answer is the last answer
//   held-expect <name>               checks of what the relay sends later on a held connection: "read N" (the
//     ...                            next N bytes, 30 s at most), then of those bytes "hex <hex>", "hex-at
//   end                              <offset> <hex>", "has-hex <hex>" (somewhere), "prefix <text>", "udp
//                                    <address> [<offset>]" (from the offset on, the same bytes as the first
//                                    datagram of the address's last udp-expect); "read-message" (the next
//                                    persistent relay message: 32-bit little-endian index and length, the body),
//                                    then "inflated-body-has <text>" (its body, a zlib stream, inflated holds
//                                    the text); or "closed" (the relay closes it)
//   held-request <name> A|B          one more request on a held connection to that relay (as "hold"'s block);
//     ...                            its answer becomes the last answer: an empty one when the relay closed the
//   end                              connection or sent nothing within 30 s
//   release <name>                   closes a held connection
//   capture <name> <expression>      the first group of the regular expression (the rest of the line) in the
//                                    last answer (status line, header lines, body) becomes %<name>% in later
//                                    steps, and percent-encoded %<name>_URL%; no match fails the case
//   link-saw                         checks of the connections the link carried: "plain N" (exactly N began in
//     ...                            plain HTTP), "tls-min N" (at least N began with a TLS record)
//   end
//   (parent-saw and source-saw also take "all-over-tls": every request they select came over TLS)
//
// In every text, "\r" and "\n" stand for CR and LF, %PORT_A%, %PORT_B% and %PARENT_PORT% for the ports,
// %STORAGE_A% and %STORAGE_B% for the relays' storage folders, %LINK_PORT% for the port of the link (B to A), %PKI% for the development PKI's folder (the relay's
// TLS certificate "relay.cert.pem" and key "relay.key.pem"), %SOURCE_PORT% for the TLS source's port and
// %SOURCE_CERT% for its certificate's PEM text, %UDP_PORT% for a datagram port of the case's own (free on every
// loopback address while the case runs: use it for "UDPMessagePort" and "udp-listen", never a fixed port).

#include <string>
#include <vector>

namespace e2e {

struct Step {
    std::string kind;                // "parent-answer", "client", "expect", "parent-saw", "rows", "eventually", ...
    std::vector<std::string> words;  // the words of the opening line after the kind
    std::vector<std::string> lines;  // the block's lines
};

struct Case {
    std::string file;
    std::string title;  // the first comment line
    int relays = 1;
    bool noParent = false;
    bool notStarted = false;
    std::string tlsSource;  // its address; empty: none
    std::string linkFrom;   // the address relay B reaches A from through a link; empty: no link
    bool httpsTree = false;  // the stub parent serves TLS too; the registration parent URLs are https
    bool tlsSourceRelayCertificate = false;  // it serves the development PKI's relay certificate
    struct Setting {
        std::string relay;
        std::string key;
        std::string value;
    };
    std::vector<Setting> settings;
    std::vector<std::pair<std::string, std::string>> computerIDs;
    std::vector<std::pair<std::string, std::string>> recipes;  // relay, "run.sh" or "setup"
    std::vector<std::pair<std::string, std::string>> mastheadHeaders;
    std::vector<std::pair<std::string, std::string>> decryptionKeys;  // relay, PKI name
    std::vector<std::pair<std::string, std::string>> mastheadEncryptionCertificates;  // relay, PKI name
    std::string parentKey;  // the PKI name of the stub parent's key pair; empty: it opens no sealed section
    struct File {
        std::string relay;
        std::string path;
        std::string text;
    };
    std::vector<File> files;
    std::vector<File> copies;  // text: the file to copy; path: where, below the relay's root
    std::vector<std::string> deploymentCredentials;  // the relays given "credentials ... deployment"
    struct ServerSetting {
        std::string relay;
        std::string subkey;
        std::string name;
        std::string value;
    };
    std::vector<ServerSetting> serverSettings;
    std::vector<Step> steps;
};

// Stand-ins, in a copy's text, for the files the runner makes for "credentials ... deployment".
constexpr const char* cDeploymentCertificate = "<deployment certificate>";
constexpr const char* cDeploymentOwner = "<deployment owner>";

// Throws std::runtime_error with the file and line of a line it does not understand.
Case ReadCase(const std::string& file);

// "\r", "\n" and "\\" replaced.
std::string Unescape(const std::string& text);

}  // namespace e2e
