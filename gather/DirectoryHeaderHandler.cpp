#include "gather/DirectoryHeaderHandler.h"

#include "formats/URLInfo.h"
#include "http/server/HTTPText.h"

std::string FindLineStartField(const std::string& block, const std::string& name)
{
    for (std::size_t at = block.find(name); at != std::string::npos; at = block.find(name, at + 1)) {
        if (at != 0 && block[at - 1] != '\n' && block[at - 1] != '\r') continue;
        std::size_t start = at + name.size();
        while (start < block.size() && (block[start] == ' ' || block[start] == '\t')) ++start;
        const std::size_t end = block.find_first_of(std::string("\0\r\n", 3), start);
        return block.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    return std::string();
}

void DirectoryHeaderHandler::ProcessResponseHeader(const UStringRef<UTF8>& header)
{
    HeaderHandler::ProcessResponseHeader(header);
    const std::string block = HTTPText::Std(header);
    httpLocalAddrString = FindLineStartField(block, "x-kiv-http-local-addr:");
    fullsiteUrlString = FindLineStartField(block, "x-kivgather-fullsite-url:");
    alldiffsUrlString = FindLineStartField(block, "x-kivgather-alldiffs-url:");
    singleFullsiteUrlString = FindLineStartField(block, "x-kivgather-single-fullsite-url:");
}

void DirectoryHeaderHandler::ProcessRequestHeader(CopiedUString<UTF8>& block)
{
    HeaderHandler::ProcessRequestHeader(block);
    std::string lines = "x_tavrix_directory: signed\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n";
    if (clientVersion != 0xFFFFFFFFu) lines += "x_tavrix_client_site_version: " + std::to_string(clientVersion) + "\r\n";
    if (!clientManyVersion.empty()) lines += "x_tavrix_client_site_many_version: " + clientManyVersion + "\r\n";
    if (childVersion != 0) lines += "x_tavrix_child_site_version: " + std::to_string(childVersion) + "\r\n";
    if (!lastServerDate.empty()) lines += "x_tavrix_last_server_date: " + lastServerDate + "\r\n";
    if (clientValid) lines += "x_tavrix_client_valid: true\r\n";
    block += HTTPText::Ref(lines);
}

std::string DirectoryHeaderHandler::MergeHostWithPath(const URL& request, const std::string& value)
{
    if (value.empty()) return value;
    try {
        const URLInfo from(request);
        const URLInfo path(HTTPText::Ref(value));
        if (!from.HasScheme() || !from.HasAuthority()) return value;
        const URLEncodedData authority = from.Authority();
        std::string merged = HTTPText::Std(from.Scheme()) + "://" +
                             std::string(reinterpret_cast<const char*>(authority.begin), authority.Length());
        const std::string pathText = HTTPText::Std(path.Path().UText());
        if (pathText.empty() || pathText[0] != '/') merged += "/";
        return merged + pathText;
    } catch (...) {
        return value;
    }
}

std::string DirectoryHeaderHandler::GetHttpLocalAddrString(const URL& request) const
{
    return MergeHostWithPath(request, httpLocalAddrString);
}

std::string DirectoryHeaderHandler::GetFullsiteUrlString(const URL& request) const
{
    return MergeHostWithPath(request, fullsiteUrlString);
}

std::string DirectoryHeaderHandler::GetAllDiffsUrlString(const URL& request) const
{
    return MergeHostWithPath(request, alldiffsUrlString);
}

std::string DirectoryHeaderHandler::GetSingleFullsiteUrlString(const URL& request) const
{
    return MergeHostWithPath(request, singleFullsiteUrlString);
}
