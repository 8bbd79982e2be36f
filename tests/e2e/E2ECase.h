#pragma once
// One end-to-end case, read from a data file under tests/e2e/cases/. The file is a list of lines; "#" starts
// a comment line. Set-up lines come first:
//
//   relays 1|2                       one relay A under the stub parent, or A under the stub and B under A
//   setting A|B <key> = <value>      a client-form setting of a relay ("_Trennavar Server_ClientRegister_...")
//   computerid A|B <id>              the relay's own computer ID
//   masthead-header A|B <line>       a further header of the relay's deployment masthead
//   no-parent                        relay A's parent URL setting is stored empty
//   file A|B <path> <text>           a file below the relay's storage folder (var/opt/KIVRelay), with the text
//   not-started                      the relays wait for a "start" step (files can be seeded before it)
//
// Then the steps, run in order; a block ends with a line "end":
//
//   parent-answer                    the stub parent's answer to every request from now on: status line,
//     ...                            header lines, a blank line, body lines (joined with CR LF, each ended by
//   end                              CR LF); a Content-Length is added
//   client <from address> A|B [deflate|raw]  one HTTP/1.1 request from the address to the relay: request
//     ...                            line, header lines, optionally a blank line and body lines; Host and
//   end                              Content-Length are added; "deflate" sends the body zlib-compressed; with
//                                    "raw" the body lines are joined with nothing added
//   expect                           checks of the last answer: "status N", "header <name> <value>",
//     ...                            "header-prefix <name> <value>", "header-has <name> <text>",
//                                    "no-header <name>", "body <text>",
//   end                              "body-has <text>"
//   parent-saw                       checks of what the stub received: "count N", then checks of the last
//     ...                            request: "method M", "path P", "query-has <text>", "query-lacks <text>",
//   end                              "header <name> <value>", "no-header <name>", "body <text>"
//   parent-uploads                   from now on the stub parent takes uploads: it keeps the body of a request
//                                    whose "range=<start>,..." starts at the size it holds, and answers
//                                    "Success: <size held>,0,0\r\n"
//   rows A|B                         checks of files under the relay's storage folder (var/opt/KIVRelay):
//     file <relative path>           the SQLite database the following lines read
//     <select> => <rows>             the rows, columns joined with "|", rows with ";" ("" for none)
//     exists|missing <relative path> a file there or not
//     size <bytes> <relative path>   a file of that size
//   end
//   stop A|B, start A|B              stops the relay (SIGTERM) or starts it again on the same root and port
//   kill A|B                         ends the relay with SIGKILL
//   write A|B <relative path>        writes a file under the relay's storage folder: the block's lines joined
//     ...                            with nothing added (folders made as needed)
//   end
//   sql A|B                          runs statements on a database under the storage folder: "file <relative
//     ...                            path>", then one statement a line
//   end
//   eventually parent held <text>    waits until the bytes the stub parent holds from uploads equal the text
//   eventually A|B <query> <text>    GETs the relay's ClientRegister with the query (or, when it starts with
//                                    "/", that target) from 127.0.0.1 until the answer's body holds the text
//                                    (60 s at most)
//   eventually A|B database <id>     waits until the relay's registration database holds the computer
//   udp-listen <address> <port>      a fake client's datagram socket, bound when the step runs
//   udp-expect <address>             waits (60 s at most) for the datagrams the socket must receive: "count N"
//     ...                            (exactly N: a further 500 ms brings no more), "prefix <text>" (each
//   end                              datagram), "hex-at <offset> <hex>" (each), "same" (all alike)
//
// In every text, "\r" and "\n" stand for CR and LF, %PORT_A%, %PORT_B% and %PARENT_PORT% for the ports,
// %STORAGE_A% and %STORAGE_B% for the relays' storage folders.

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
    struct Setting {
        std::string relay;
        std::string key;
        std::string value;
    };
    std::vector<Setting> settings;
    std::vector<std::pair<std::string, std::string>> computerIDs;
    std::vector<std::pair<std::string, std::string>> mastheadHeaders;
    struct File {
        std::string relay;
        std::string path;
        std::string text;
    };
    std::vector<File> files;
    std::vector<Step> steps;
};

// Throws std::runtime_error with the file and line of a line it does not understand.
Case ReadCase(const std::string& file);

// "\r", "\n" and "\\" replaced.
std::string Unescape(const std::string& text);

}  // namespace e2e
