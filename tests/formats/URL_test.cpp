/*
 * Checks URLs from parsing to building. URLInfo finds the parts of a text, URL compares them with
 * escapes decoded, URLPathLoop walks path components, URLBuilder puts parts together, and
 * operator+ resolves a reference against a base. The short helpers at the top turn strings into
 * these types and back, so that the tables can hold plain text. Two rules run through the cases:
 * an absent part is not the same as an empty one, and an escape equals its character but does not
 * act as a delimiter.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "formats/URL.h"
#include "formats/URLBuilder.h"
#include "formats/URLDotSegments.h"
#include "formats/URLInfo.h"
#include "formats/URLPath.h"
#include "formats/URLResolution.h"
#include "formats/URLTextCoding.h"
#include "text/PercentCoding.h"

namespace {

UStringRef<UTF8> Text(const std::string& s)
{
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    return UStringRef<UTF8>(b, b + s.size());
}
std::string S(const UStringRef<UTF8>& t) { return std::string(reinterpret_cast<const char*>(t.begin()), t.SizeInUnits()); }
std::string S(const URLEncodedData& d) { return S(d.UText()); }
std::string S(const URLPath& p) { return S(p.UText()); }
std::string S(const URL& u) { return S(u.UTextWithFragment()); }
std::string S(const URLPathComponent& c) { return S(c.UText()); }
URL U(const std::string& s) { return URL(Text(s)); }

// Each part as text, or "-" when absent.
struct Parts {
    std::string scheme, userInfo, host, port, path, query, fragment;
};

Parts PartsOf(const std::string& text)
{
    const URLInfo info{Text(text)};
    Parts p;
    p.scheme = info.HasScheme() ? S(info.Scheme()) : "-";
    p.userInfo = info.HasUserInfo() ? S(info.UserInfo()) : "-";
    p.host = info.HasAuthority() ? S(info.UHost()) : "-";
    p.port = info.HasPort() ? std::to_string(info.Port()) : "-";
    p.path = info.HasPath() ? S(info.Path()) : "-";
    p.query = info.HasQuery() ? S(info.Query()) : "-";
    p.fragment = info.HasFragment() ? S(info.Fragment()) : "-";
    return p;
}

TEST(URLInfo, PartsTable)
{
    // In "mailto:x?y" no slash follows the scheme, so the rest is opaque and "?" belongs to the
    // path. A colon with no digits behind it counts as no port. Behind "?" and "#" other
    // delimiters are plain text, as "q/r:s" and "f/g?h" show. A port need not fit 16 bits, so
    // 99999 is read as written.
    const struct {
        const char* text;
        Parts parts;
    } cases[] = {
        {"http://user:pw@[::1]:8080/a/b?x=1#top", {"http", "user:pw", "[::1]", "8080", "/a/b", "x=1", "top"}},
        {"http://host:99999", {"http", "-", "host", "99999", "-", "-", "-"}},
        {"http://host:", {"http", "-", "host", "-", "-", "-", "-"}},
        {"http://host?q", {"http", "-", "host", "-", "-", "q", "-"}},
        {"http://host", {"http", "-", "host", "-", "-", "-", "-"}},
        {"mailto:x?y", {"mailto", "-", "-", "-", "x?y", "-", "-"}},
        {"a/b:c", {"a/b", "-", "-", "-", "c", "-", "-"}},
        {"//host/p", {"-", "-", "host", "-", "/p", "-", "-"}},
        {"/a:b", {"-", "-", "-", "-", "/a:b", "-", "-"}},
        {"", {"-", "-", "-", "-", "-", "-", "-"}},
        {"#", {"-", "-", "-", "-", "-", "-", ""}},
        {"http://[fe80::1%25eth0]/x", {"http", "-", "[fe80::1%25eth0]", "-", "/x", "-", "-"}},
        {"http://a:b@h:1/p?q/r:s#f/g?h", {"http", "a:b", "h", "1", "/p", "q/r:s", "f/g?h"}},
        {"file:///etc/x", {"file", "-", "", "-", "/etc/x", "-", "-"}},
        {"a//b", {"-", "-", "-", "-", "a//b", "-", "-"}},
    };
    for (const auto& c : cases) {
        const Parts p = PartsOf(c.text);
        EXPECT_EQ(p.scheme, c.parts.scheme) << c.text;
        EXPECT_EQ(p.userInfo, c.parts.userInfo) << c.text;
        EXPECT_EQ(p.host, c.parts.host) << c.text;
        EXPECT_EQ(p.port, c.parts.port) << c.text;
        EXPECT_EQ(p.path, c.parts.path) << c.text;
        EXPECT_EQ(p.query, c.parts.query) << c.text;
        EXPECT_EQ(p.fragment, c.parts.fragment) << c.text;
    }
    const URLInfo v6{U8("http://user:pw@[::1]:8080/a/b?x=1#top")};
    EXPECT_EQ(S(v6.UnbracketedHost()), "::1");
    EXPECT_TRUE(v6.HasBracketedHost());
    EXPECT_EQ(S(v6.Authority()), "user:pw@[::1]:8080");
    EXPECT_EQ(S(v6.UTextWithoutFragment()), "http://user:pw@[::1]:8080/a/b?x=1");
    EXPECT_TRUE(URLInfo(Text("mailto:x?y")).IsOpaque());
    EXPECT_EQ(S(URLInfo(Text("mailto:x?y#z")).SchemeSpecificPart()), "x?y");
}

TEST(URLInfo, MissingPartsAndBadPorts)
{
    const URLInfo empty{U8("")};
    EXPECT_THROW(empty.Scheme(), NoSchemeError);
    EXPECT_THROW(empty.Authority(), NoAuthorityError);
    EXPECT_THROW(empty.UserInfo(), NoUserInfoError);
    EXPECT_THROW(empty.UHost(), NoHostError);
    EXPECT_THROW(empty.Port(), NoPortError);
    EXPECT_THROW(empty.Path(), NoPathError);
    EXPECT_THROW(empty.Query(), NoQueryError);
    EXPECT_THROW(empty.Fragment(), NoFragmentError);
    EXPECT_THROW(empty.EndOfAuthority(), NoAuthorityError);
    // An empty port counts as missing. One that is not a number, or lies past 4294967295, the
    // largest 32-bit value, is invalid.
    EXPECT_THROW(URLInfo(Text("http://host:")).Port(), NoPortError);
    EXPECT_THROW(URLInfo(Text("http://host:8a")).Port(), InvalidPortNumber);
    EXPECT_THROW(URLInfo(Text("http://host:4294967296")).Port(), InvalidPortNumber);
    EXPECT_EQ(URLInfo(Text("http://host:4294967295")).Port(), 4294967295u);
    EXPECT_THROW(URLInfo(Text("http://host")).Path(), NoPathError);
    // EXPECT_THROW checks the type but not the message, hence the try block. FAIL keeps the test
    // from passing when nothing is thrown.
    try {
        URLInfo(Text("http://host:x")).Port();
        FAIL();
    } catch (const InvalidURLInfoUse& e) {
        EXPECT_EQ(S(e.uwhat()), "URLInfo: Invalid port number.");
    }
}

TEST(URL, KeepsTextAndChecksOnlyByteForms)
{
    const std::string nonAscii = "http://h/\xc3\xa9";
    // Construction from ConstData demands ASCII, while construction from UTF-8 text, as in U,
    // keeps other characters.
    EXPECT_THROW(URL(ConstData(nonAscii.data(), nonAscii.size())), URLNonAscii);
    EXPECT_THROW(URLInfo(ConstData(nonAscii.data(), nonAscii.size())), URLInfoNonAscii);
    EXPECT_EQ(S(U(nonAscii)), nonAscii);
    EXPECT_EQ(S(URL("HTTP://X/./a/../b")), "HTTP://X/./a/../b");
    // The last component is decoded before the comparison but the argument is not, so "a%20b" ends
    // with "a b" and not with its own spelling.
    EXPECT_TRUE(U("http://h/dir/a%20b").EndsWith(U8("a b")));
    EXPECT_FALSE(U("http://h/dir/a%20b").EndsWith(U8("a%20b")));
    EXPECT_TRUE(U("name").EndsWith(U8("name")));
}

TEST(URL, EqualityTreatsEscapesAsTheirCharacters)
{
    EXPECT_EQ(U("http://h/a%2fb"), U("http://h/a%2Fb"));
    EXPECT_EQ(U("http://h/%7euser"), U("http://h/~user"));
    EXPECT_EQ(U("http://h/a/%62"), U("http://h/a/b"));
    EXPECT_NE(U("HTTP://h/"), U("http://h/"));
    EXPECT_NE(U("http://h/a/b;x"), U("http://h/a/b;X"));
    // A decoded slash inside a component is not the slash between two components, so these differ,
    // although URLEncodedData takes "%2f" and "/" as equal.
    EXPECT_NE(U("http://h/a%2fb"), U("http://h/a/b"));
    EXPECT_NE(U("http://h"), U("http://h/"));
    EXPECT_NE(U("http://h/p?"), U("http://h/p"));
    EXPECT_EQ(U("mailto:%41"), U("mailto:A"));
    EXPECT_FALSE(U("http://h/%7e") < U("http://h/~"));
    EXPECT_FALSE(U("http://h/~") < U("http://h/%7e"));
}

TEST(URL, OrderIsAStrictWeakOrderingConsistentWithEquality)
{
    // The list mixes spellings of the same URL with close neighbours. Raw bytes would sort "%7e"
    // before "}" and "~" after it, leaving "}" between two equal URLs; an order on decoded
    // characters keeps equal ones together.
    const std::vector<URL> urls = {U("http://h/~"),  U("http://h/%7e"), U("http://h/%7E"), U("http://h/}"),
                                   U("http://h/%7d"), U("http://h/a"),  U("http://h/%61"), U("http://h/"),
                                   U("http://h"),     U("HTTP://h/"),   U("mailto:x"),     U("/p"),
                                   U("p"),            U("http://h/a?q"), U("http://h/a#f"), U("")};
    for (const URL& a : urls) {
        EXPECT_FALSE(a < a);
        for (const URL& b : urls) {
            // URLs that order neither way must be exactly those that compare equal, or a map would
            // merge keys that == tells apart.
            const bool equivalent = !(a < b) && !(b < a);
            EXPECT_EQ(equivalent, a == b) << S(a) << " " << S(b);
            if (a < b) {
                EXPECT_FALSE(b < a);
            }
            // Transitivity needs triples; 16 URLs give 4096 of them, few enough to try all.
            for (const URL& c : urls)
                if (a < b && b < c) {
                    EXPECT_TRUE(a < c) << S(a) << " " << S(b) << " " << S(c);
                }
        }
    }
    std::map<URL, int> byURL;
    byURL[U("http://h/%7euser")] = 1;
    // This finds the entry made by the first spelling and overwrites its value; the stored key
    // keeps the first spelling.
    byURL[U("http://h/~user")] = 2;
    EXPECT_EQ(byURL.size(), 1u);
    EXPECT_EQ(byURL.begin()->second, 2);
}

TEST(URLPath, ComponentsAndLoops)
{
    const URLPath alphaBeta(U8("/alpha/beta"));
    EXPECT_EQ(S(FirstComponent(alphaBeta)), "alpha");
    EXPECT_EQ(S(LastComponent(alphaBeta)), "beta");
    // "/" has no components, but "/a/" has two, the last of them empty.
    EXPECT_THROW(FirstComponent(URLPath(U8("/"))), NoSuchURLPathComponent);
    EXPECT_THROW(LastComponent(URLPath(U8("/"))), NoSuchURLPathComponent);
    EXPECT_EQ(S(LastComponent(URLPath(U8("/a/")))), "");

    const auto walk = [](const char* text) {
        std::vector<std::string> seen;
        const std::string s = text;
        // For a path without components finished is set from the start, so current is not read.
        for (URLPathLoop loop(URLPath(Text(s)), URLPathLoop::AtStart); !loop.finished; ++loop)
            seen.push_back(S(loop.current));
        return seen;
    };
    EXPECT_EQ(walk("a//b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(walk("a/"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(walk("/"), std::vector<std::string>{});

    // The name ends at the first ";" or "?", and that character stays with the parameters, so the
    // two joined give the component back.
    const URLPathComponent file(U8("file;type=a"));
    EXPECT_EQ(S(file.Name()), "file");
    EXPECT_EQ(file.Parameters(), ConstData(";type=a"));
    const URLPathComponent query(U8("x?y"));
    EXPECT_EQ(S(query.Name()), "x");
    EXPECT_EQ(query.Parameters(), ConstData("?y"));
    // An escaped dot equals the dot component, since comparison decodes.
    EXPECT_EQ(URLPathComponent(U8("%2e")), URLPathComponent::dot);

    EXPECT_FALSE(HasPathComponent(2, URLPath(U8("/a/b"))));
    EXPECT_TRUE(HasPathComponent(1, URLPath(U8("/a/b"))));
    EXPECT_EQ(S(PathComponent(1, URLPath(U8("/a/b")))), "b");
    EXPECT_THROW(PathComponent(2, URLPath(U8("/a/b"))), NoSuchURLPathComponent);

    // Stepping back from the first component finishes the loop, just as stepping past the last one
    // does.
    URLPathLoop first(URLPath(U8("/a/b")), URLPathLoop::AtStart);
    --first;
    EXPECT_TRUE(first.finished);
    // AtEnd starts on the last component and not behind it, so current can be read at once.
    URLPathLoop last(URLPath(U8("/a/b")), URLPathLoop::AtEnd);
    EXPECT_EQ(S(last.current), "b");
    --last;
    EXPECT_EQ(S(last.current), "a");
    ++last;
    ++last;
    EXPECT_TRUE(last.finished);

    EXPECT_EQ(URLPath(U8("/a/%62")), URLPath(U8("/a/b")));
    EXPECT_NE(URLPath(U8("a/b")), URLPath(U8("/a/b")));
}

TEST(URLDotSegments, RemovesDotSegments)
{
    // In "/a/b/c/./../../g" the two ".." remove "c" and "b". In "/a/b/.." the final one drops "b"
    // but leaves the slash before it. A ".." with nothing left to remove just vanishes, as in
    // "/.." and "../x".
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"/a/b/c/./../../g", "/a/g"}, {"mid/content=5/../6", "mid/6"}, {"/./", "/"}, {"/..", "/"},
                 {"../x", "x"},                 {".", ""},                       {"/a/b/..", "/a/"}};
    for (const auto& c : cases) {
        const std::string in = c.in;
        EXPECT_EQ(S(RemoveDotSegments(URLPath(Text(in))).UText()), c.out) << c.in;
    }
}

TEST(URLBuilder, Finish)
{
    EXPECT_EQ(S(URLBuilder().Host("h").Finish()), "//h");
    // With a host the path gets a leading slash and loses its dot segments; without one, as in the
    // next check, it stays as given.
    EXPECT_EQ(S(URLBuilder().Scheme("http").Host("h").Path("a/../b").Finish()), "http://h/b");
    EXPECT_EQ(S(URLBuilder().Scheme("http").Path("a/../b").Finish()), "http:a/../b");
    // A host that is an IPv6 address gets brackets unless it has them already, since its colons
    // would otherwise run into the port.
    EXPECT_EQ(S(URLBuilder().Scheme("http").Host("::1").Port(8080).Finish()), "http://[::1]:8080");
    EXPECT_EQ(S(URLBuilder().Scheme("http").Host("[::1]").Finish()), "http://[::1]");
    EXPECT_EQ(S(URLBuilder().Scheme("http").Port(80).Path("/x").Finish()), "http:/x");
    // An empty query disappears, while an empty fragment keeps its "#".
    EXPECT_EQ(S(URLBuilder().Scheme("http").Host("h").Path("/p").Query(U8("")).Finish()), "http://h/p");
    EXPECT_EQ(S(URLBuilder().Scheme("http").Host("h").Path("/p").Fragment(U8("")).Finish()), "http://h/p#");
    // Without a scheme, "a" before the colon would read as one, so the colon is escaped; behind
    // "x:" it can stay.
    EXPECT_EQ(S(URLBuilder().Path("a:b/c").Finish()), "a%3ab/c");
    EXPECT_EQ(S(URLBuilder().Scheme("x").Path("a:b/c").Finish()), "x:a:b/c");
    EXPECT_EQ(S(URLBuilder().Scheme("http").Host("h").UserInfo(U8("a b:c")).Query(U8("x y")).Finish()),
              "http://a%20b:c@h?x%20y");
    EXPECT_EQ(S(URLBuilder(U("http://u@h:81/a/b?q#f")).Finish()), "http://u@h:81/a/b?q#f");
    EXPECT_EQ(S(URLBuilder(U("mailto:x?y#z")).Scheme("news").Finish()), "news:x?y#z");
    // The constructor already reads the port, so a bad one throws here and not in Finish.
    EXPECT_THROW(URLBuilder(U("http://h:99x/")), InvalidPortNumber);
    const std::string nonAscii = "/\xc3\xa9";
    EXPECT_THROW(URLBuilder().Path(nonAscii.c_str()), URLPathNonAscii);
}

TEST(URLBuilder, Authority)
{
    const auto parts = [](const char* authority) {
        const std::string a = authority;
        URLBuilder b;
        b.Scheme("s").Authority(URLEncodedData(Text(a)));
        return S(b.Finish());
    };
    EXPECT_EQ(parts("u:p@host:8080"), "s://u:p@host:8080");
    // Authority drops a port that is empty or not a number, where the constructor above refuses
    // "99x".
    EXPECT_EQ(parts("host:http"), "s://host");
    EXPECT_EQ(parts("[fe80::1]:81"), "s://[fe80::1]:81");
    EXPECT_EQ(parts("host:"), "s://host");
    const std::string nonAscii = "\xc3\xa9@h";
    EXPECT_THROW(URLBuilder().Authority(URLEncodedData(Text(nonAscii))), URLEncodedDataNonAscii);
}

TEST(URLBuilder, HostAndPathTextCannotChangeTheURLsStructure)
{
    // Written out as they are, these would end the host early, add user info, leave a bracket
    // unpaired or bring in a blank or line break.
    for (const char* bad : {"evil.example/x", "a@b", "h?q", "h#f", "h h", "[::1", "[::1]x", "[a/b]", "h\r\nX: y"}) {
        URLBuilder b;
        b.Scheme("http").Host("good");
        EXPECT_THROW(b.Host(bad), URLInvalidHost) << bad;
        // A refused host leaves the earlier one in place.
        EXPECT_EQ(S(b.Finish()), "http://good") << bad;
    }
    EXPECT_EQ(S(URLBuilder().Scheme("http").Host("fe80::1%25eth0").Finish()), "http://[fe80::1%25eth0]");
    EXPECT_EQ(S(URLBuilder().Scheme("http").Host("a-b.c_d~1").Finish()), "http://a-b.c_d~1");
    // An empty host is still a host, so "//" is written and "/x" remains the path.
    EXPECT_EQ(S(URLBuilder().Scheme("http").Host("").Path("/x").Finish()), "http:///x");
    // A path given as text keeps its escapes but cannot open a query or a fragment.
    EXPECT_EQ(S(URLBuilder().Scheme("http").Host("h").Path("/a%20b?x=1#y z").Finish()), "http://h/a%20b%3fx=1%23y%20z");
}

// Without an authority a path beginning with "//" must not become one: the second "/" is escaped, so the URL has
// no host and the path decodes to the text given.
TEST(URLBuilder, PathWithoutHostCannotNameAHost)
{
    struct Case {
        const char* scheme;  // nullptr: none
        const char* path;
        const char* expected;
    };
    // Of the leading slashes just the second is escaped, so "///x" becomes "/%2f/x". The double
    // slash in "/ok//x" stays, because it cannot open an authority there.
    const Case cases[] = {
        {"http", "//evil/x", "http:/%2fevil/x"},
        {nullptr, "//evil/x", "/%2fevil/x"},
        {"http", "///x", "http:/%2f/x"},
        {"file", "//", "file:/%2f"},
        {"http", "/ok//x", "http:/ok//x"},
    };
    for (const Case& c : cases) {
        URLBuilder b;
        if (c.scheme)
            b.Scheme(c.scheme);
        const URL url = b.Path(c.path).Finish();
        EXPECT_EQ(S(url), c.expected) << c.path;
        const URLInfo info(url);
        EXPECT_FALSE(info.HasAuthority()) << c.path;  // no host at all, not even an empty one
        ASSERT_TRUE(info.HasPath()) << c.path;
        EXPECT_EQ(PercentDecode(URLBytes(info.Path().UText())), c.path);
        // Building again from the result changes nothing.
        EXPECT_EQ(S(URLBuilder(url).Finish()), c.expected) << c.path;
    }
    // The same path through a path builder, and after a host, where "//" is an ordinary path.
    URLBuilder viaPathBuilder;
    viaPathBuilder.Scheme("http").Path().Add(URLPath(U8("//evil/x"))).End();
    EXPECT_EQ(S(viaPathBuilder.Finish()), "http:/%2fevil/x");
    // Finish does not use up the builder, and the escape is not stored in its path: once a host is
    // set, the same path is written with both slashes.
    EXPECT_EQ(S(viaPathBuilder.Host("h").Finish()), "http://h//evil/x");
    EXPECT_EQ(S(URLInfo(viaPathBuilder.Finish()).UHost()), "h");
}

TEST(URLBuilder, PathAndQueryBuilders)
{
    URLPathBuilder path;
    // A slash inside a component is data and gets escaped, so "c/d" remains one component.
    path.Add(U8("a b")).Add(U8("c/d"));
    EXPECT_EQ(S(path.Result()), "a%20b/c%2fd");
    path.Absolute();
    EXPECT_EQ(S(path.Result()), "/a%20b/c%2fd");
    path.Relative();
    EXPECT_EQ(S(path.Result()), "a%20b/c%2fd");
    EXPECT_EQ(S(URLPathBuilder().Add("a").Add(U8("x"), U8("y=1")).Result()), "a/x;y=1");
    EXPECT_EQ(S(URLPathBuilder().Add("50%").Result()), "50%");
    EXPECT_EQ(S(URLPathBuilder().Add("a").Add("").Result()), "a/");
    // Adding an absolute path behind "a" gives one slash between them; on an empty builder, as in
    // the next check, the path's own leading slash is kept.
    EXPECT_EQ(S(URLPathBuilder().Add("a").Add(URLPath(U8("/b/c"))).Result()), "a/b/c");
    EXPECT_EQ(S(URLPathBuilder().Add(URLPath(U8("/b"))).Result()), "/b");
    const std::string nonAscii = "\xc3\xa9";
    EXPECT_THROW(URLPathBuilder().Add(nonAscii.c_str()), URLPathBuilderaNonAscii);

    URLQueryBuilder query;
    EXPECT_TRUE(query.Empty());
    // Encode turns a blank into "+", so a real "+" has to become "%2b", and "&" becomes "%26"
    // because a bare one separates pairs. Add expects parts already encoded and puts in "=" and
    // "&" itself.
    query.Add(query.Encode(U8("a b")), query.Encode(U8("c&d+e")));
    EXPECT_EQ(S(query.Result()), "a+b=c%26d%2be");
    query.Add(query.Encode(U8("x")), query.Encode(U8("")));
    EXPECT_EQ(S(query.Result()), "a+b=c%26d%2be&x=");

    URLBuilder builder(U("http://h/base?k=v"));
    // Query() starts from the pairs the builder has, so the new one goes behind "k=v". End returns
    // to the URLBuilder, whose Path() likewise continues from "/base".
    URLQueryBuilder more = builder.Query();
    more.Add(more.Encode(U8("n")), more.Encode(U8("1 2")));
    more.End().Path().Add("f").End();
    EXPECT_EQ(S(builder.Finish()), "http://h/base/f?k=v&n=1+2");
}

TEST(URLResolution, RFC3986Examples)
{
    // A relative path replaces the last component of the base path, "d;p", so "../g" becomes
    // "/b/c/../g" and then "/b/g". Dot segments are removed from the path alone; in "g?y/../x"
    // they stay in the query. "http:g" has a scheme and counts as complete, even though the base
    // has the same scheme.
    const URL base = U("http://a/b/c/d;p?q");
    const struct {
        const char* reference;
        const char* result;
    } cases[] = {
        // RFC 3986 section 5.4.1
        {"g:h", "g:h"}, {"g", "http://a/b/c/g"}, {"./g", "http://a/b/c/g"}, {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"}, {"//g", "http://g"}, {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"}, {"g#s", "http://a/b/c/g#s"}, {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"}, {"g;x", "http://a/b/c/g;x"}, {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"}, {"./", "http://a/b/c/"}, {"..", "http://a/b/"},
        {"../", "http://a/b/"}, {"../g", "http://a/b/g"}, {"../..", "http://a/"}, {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // RFC 3986 section 5.4.2
        {"../../../g", "http://a/g"}, {"../../../../g", "http://a/g"}, {"/./g", "http://a/g"},
        {"/../g", "http://a/g"}, {"g.", "http://a/b/c/g."}, {".g", "http://a/b/c/.g"}, {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"}, {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"}, {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"}, {"g#s/../x", "http://a/b/c/g#s/../x"}, {"http:g", "http:g"},
        // A ".." after an empty segment removes it and the segment before.
        {"g//../h", "http://a/b/c/h"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(U(c.reference) + base), c.result) << c.reference;
    // The reference stands on the left in both forms, so += turns it into the resolved URL.
    URL reference = U("g");
    reference += base;
    EXPECT_EQ(S(reference), "http://a/b/c/g");
}

TEST(URLResolution, DerivedURLs)
{
    // The name replaces whatever follows the last slash: "b" in "/a/b", nothing in "/a/b/".
    EXPECT_EQ(S(AddFileName(U("http://h/a/b"), U8("c d"))), "http://h/a/c%20d");
    EXPECT_EQ(S(AddFileName(U("http://h/a/b/"), U8("c d"))), "http://h/a/b/c%20d");
    EXPECT_EQ(S(AddDirectoryName(U("http://h/a/"), U8("x"))), "http://h/a/x/");
    EXPECT_EQ(S(AddFileName(URLInfo(Text("http://h")), U8("f"))), "http://h/f");
    EXPECT_EQ(S(MakeURLHttpsIfRequested(U("http://h:1/p?q"), true)), "https://h:1/p?q");
    EXPECT_EQ(S(MakeURLHttpsIfRequested(U("http://h/./p"), false)), "http://h/./p");
    EXPECT_EQ(S(MakeURLHttp(U("https://h/p"))), "http://h/p");
    // The path form returns a relative path, without the leading slash; the URL form below still
    // has the slash behind the host.
    EXPECT_EQ(S(PopLastComponent(URLPath(U8("/a/b/c"))).UText()), "a/b");
    EXPECT_EQ(S(PopLastPathComponent(U("http://h/a/b/c"))), "http://h/a/b");
    const URLPathComponent a(U8("a"));
    const URLPathComponent c(U8("c"));
    // Components match by decoded value and all matches are replaced, so "%61" in the URL below
    // changes like "a".
    EXPECT_EQ(S(ReplacePathComponent(URLPath(U8("/a/b/a")), a, c).UText()), "c/b/c");
    EXPECT_EQ(S(ReplacePathComponent(U("http://h/a/b/%61?q"), a, c)), "http://h/c/b/c?q");
}

}  // namespace
