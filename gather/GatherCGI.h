#pragma once

// The gather CGI: answers the gather requests of children on the gather mirror plug-in's request thread,
// writing raw HTTP straight onto the connection. Commands: the directory request ("-kivgather"), "-version",
// "-siteversion", "-rootversion"; any other text is an unknown command. A site the relay does not have yet is
// queued for its first gather and the child is told to come back.

#include <string>

#include "gather/KIVGatherHeaders.h"
#include "gather/KIVGatherMirrorPlugIn.h"

class ClientWriter;
class GatherOptionsManager;
class GatherState;
class HTTPRequester;
class MailboxDirectory;

class GatherCGI : public GatherRequestHandler {
public:
    GatherCGI(GatherOptionsManager& options, GatherState& state, MailboxDirectory& mailboxes,
              const HTTPRequester& parent)
        : m_options(options), m_state(state), m_mailboxes(mailboxes), m_parent(parent)
    {
    }

    void KIVGatherOut(HTTPPlugInInterface& channel, const UStringRef<UTF8>& command, const URL& requestURL,
                      const UStringRef<UTF8>& method, const IPAddressUnified& client) override;

    // The same over any writer (tests, and the plug-in through an HTTPClientWriter). Returns the message of a
    // KIVGatherError, already answered with a status page; empty otherwise.
    std::string Answer(ClientWriter& out, const std::string& command, const KIVGatherHeaders& headers,
                       const URL& requestURL, const std::string& method, const IPAddressUnified& client);

private:
    struct Request;
    void AnswerDirectory(const Request& request);
    void AnswerSiteVersion(const Request& request, bool root);
    void AnswerMailboxSiteDirectory(const Request& request, uint64_t computerID, const std::string& sha1);

    GatherOptionsManager& m_options;
    GatherState& m_state;
    MailboxDirectory& m_mailboxes;
    const HTTPRequester& m_parent;
};
