#include <gtest/gtest.h>

#include <string>

#include "formats/FileURL.h"
#include "formats/URLInfo.h"

namespace {

UStringRef<UTF8> Text(const std::string& s)
{
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    return UStringRef<UTF8>(b, b + s.size());
}
std::string S(const UStringRef<UTF8>& t) { return std::string(reinterpret_cast<const char*>(t.begin()), t.SizeInUnits()); }
std::string S(const URL& u) { return S(u.UTextWithFragment()); }

std::string FileURLOf(const std::string& path) { return S(MakeFileURL(FileLocation(Text(path)))); }
std::string Resolved(const std::string& url)
{
    const URL u{Text(url)};
    return S(ResolveFileURL(URLInfo(u)).PathRef());
}

TEST(FileURL, LocationsBecomeFileURLs)
{
    const struct {
        const char* path;
        const char* url;
    } cases[] = {
        {"/var/tmp/a b", "file:///var/tmp/a%20b"},
        {"/var/tmp/", "file:///var/tmp"},           // the trailing "/" is not kept
        {"/var//tmp", "file:///var/tmp"},           // "//" collapses
        {"/var/tmp///", "file:///var/tmp/"},        // the location keeps "//": one "/" survives
        {"/", "file:///"},
        {"/a/./b/../c", "file:///a/c"},             // dot segments removed after the host
        {"rel/x", "file:///rel/x"},                 // made absolute
        {"/x/caf\xc3\xa9#1?;", "file:///x/caf%c3%a9%231%3f;"},
        {"/p/50%", "file:///p/50%25"},             // a name is never taken as already encoded
        {"/p/a%41%zz", "file:///p/a%2541%25zz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileURLOf(c.path), c.url) << c.path;
        EXPECT_EQ(S(MakeDirectoryURL(FileLocation(Text(c.path)))), c.url) << c.path;
    }
}

TEST(FileURL, FileURLsResolveToLocations)
{
    const struct {
        const char* url;
        const char* path;
    } cases[] = {
        {"file:///var/tmp/a%20b", "/var/tmp/a b"},
        {"file:///", "/"},
        {"file://", "/"},                                     // no path at all
        {"file://elsewhere/var/tmp", "/var/tmp"},             // the host is ignored
        {"file:///var/tmp/?q=1#frag", "/var/tmp"},            // so are query and fragment
        {"file:///d/a;b%3Bc", "/d/a;b;c"},                    // parameters belong to the component
        {"file:///x/caf%C3%A9", "/x/caf\xc3\xa9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Resolved(c.url), c.path) << c.url;
}

TEST(FileURL, RoundTripKeepsTheLocation)
{
    for (const char* path : {"/var/opt/KIV Relay/wwwrootkiv/a b%c", "/tmp/x;y/z?w", "/t/\xe2\x82\xac/#", "/p/a%41/%2F%"}) {
        const URL url = MakeFileURL(FileLocation(Text(path)));
        EXPECT_EQ(S(ResolveFileURL(URLInfo(url)).PathRef()), path) << S(url);
    }
}

}  // namespace
