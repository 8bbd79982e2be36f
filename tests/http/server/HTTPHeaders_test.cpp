// The header map, its size limit, and the status-line parsers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "core/NotANumeral.h"
#include "http/server/HTTPHeaders.h"
#include "http/server/HTTPText.h"
#include "text/ExceptionPL.h"

namespace {

// Checks HTTPHeaders against Model, a plain std::map that gives the expected order and values. The
// larger tests add the same pairs to both, and ExpectSame then compares iteration and each kind of
// lookup, also after copying, moving, overriding and clearing. The size tests lower
// HTTPHeaders::m_headersTotalSizeLimit, a static shared by all tests in the process, so they save
// it first and put it back before they go on with large values or end. The last tests cover
// parsing of header blocks, status lines and Content-Length.
std::string S(const UStringRef<UTF8>& t) { return HTTPText::Std(t); }
UStringRef<UTF8> R(const std::string& s) { return HTTPText::Ref(s); }

// Iteration follows the lower-cased names, so accept comes before Content-Type although it was
// added later. ACCEPT joins the entry that accept opened: the entry keeps the first spelling,
// ValueOrEmpty gives its first value, and iteration repeats the name once per value.
TEST(HTTPHeadersTest, NamesIgnoreCaseKeepFirstSpellingAndValuesKeepOrder)
{
    HTTPHeaders h;
    h.Add(U8("Content-Type"), U8("text/plain"));
    h.Add(U8("accept"), U8("a"));
    h.Add(U8("ACCEPT"), U8("b"));
    EXPECT_EQ(S(h.ValueOrEmpty(U8("content-type"))), "text/plain");
    EXPECT_EQ(S(h.ValueOrEmpty(U8("Accept"))), "a");
    EXPECT_EQ(S(h.ValueOrEmpty(U8("missing"))), "");
    std::vector<std::string> pairs;
    for (auto i = h.begin(); i != h.end(); ++i) pairs.push_back(S(i.Name()) + "=" + S(i.Value()));
    EXPECT_EQ(pairs, (std::vector<std::string>{"accept=a", "accept=b", "Content-Type=text/plain"}));
    EXPECT_EQ(h.find(U8("ACCEPT")).Values().size(), 2u);
    EXPECT_TRUE(h.find(U8("nope")) == h.end());
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char can hold for bytes from 0x80 up.
std::string Lowered(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// What iteration must give: names in lower-cased order with their first spelling, values in arrival order.
struct Model {
    // Keyed by the lower-cased name; the pair holds the first spelling and the values in arrival
    // order. std::string compares its characters as unsigned bytes, so walking this map gives the
    // order that HTTPHeaders must give.
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> names;
    void Add(const std::string& name, const std::string& value)
    {
        auto& entry = names[Lowered(name)];
        // An empty spelling marks an entry that operator[] has just made. Adding accept and then
        // ACCEPT leaves accept here, with two values.
        if (entry.first.empty()) entry.first = name;
        entry.second.push_back(value);
    }
    std::vector<std::string> Pairs() const
    {
        std::vector<std::string> pairs;
        for (const auto& n : names)
            for (const auto& v : n.second.second) pairs.push_back(n.second.first + "=" + v);
        return pairs;
    }
};

std::vector<std::string> Pairs(const HTTPHeaders& h)
{
    std::vector<std::string> pairs;
    for (auto i = h.begin(); i != h.end(); ++i) pairs.push_back(S(i.Name()) + "=" + S(i.Value()));
    return pairs;
}

// Iteration is compared first, then each name is looked up in upper case, so a lookup that
// depended on the stored spelling would fail. The context text tells which size, copy or rotation
// was being compared.
void ExpectSame(const HTTPHeaders& h, const Model& model, const std::string& context)
{
    EXPECT_EQ(Pairs(h), model.Pairs()) << context;
    for (const auto& n : model.names) {
        const std::string upper = [&] {
            std::string u = n.first;
            for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return u;
        }();
        // A failed ASSERT leaves only this helper, not the test that called it, so the remaining
        // steps of the caller still run.
        ASSERT_TRUE(h.Has(R(upper))) << context << " " << n.first;
        EXPECT_EQ(S(h.ValueOrEmpty(R(upper))), n.second.second.front()) << context;
        EXPECT_EQ(S(h.find(R(n.first)).Name()), n.second.first) << context;
        std::vector<std::string> values;
        for (const UStringRef<UTF8> v : h.ValuesOf(R(upper))) values.push_back(S(v));
        EXPECT_EQ(values, n.second.second) << context;
        EXPECT_EQ(h.ValuesOf(R(n.first)).Count(), n.second.second.size()) << context;
        EXPECT_EQ(h.find(R(n.first)).Values().size(), n.second.second.size()) << context;
    }
    EXPECT_FALSE(h.Has(U8("absent-name")));
    EXPECT_TRUE(h.ValuesOf(U8("absent-name")).IsEmpty());
}

// Each size runs the same round: fill, compare, copy, assign, move, override. Map and Model get
// the same calls in the same order, so a mismatch points at the map.
TEST(HTTPHeadersTest, OrderAndLookupsHoldForSmallAndLargeMaps)
{
    // Sizes on both sides of the point where the names get an index, with repeats, mixed case and a name
    // that is a prefix of another.
    for (const int names : {1, 2, 15, 16, 17, 18, 40, 300}) {
        HTTPHeaders h;
        Model model;
        for (int i = 0; i < names * 2; ++i) {
            // 7919 is prime and larger than each size used, so the first half of the loop visits
            // every n once and the second half repeats that order. With 17 names the order starts
            // 0, 14, 11, 8.
            const int n = (i * 7919) % names;  // a scrambled arrival order, every name twice
            std::string name = (n % 3 == 0 ? "X-Name-" : n % 3 == 1 ? "x-name-" : "Accept") + std::to_string(n);
            // Only the repeat is lowered, so for a name such as X-Name-0 the map has to keep the
            // capitals of its first arrival.
            if (i >= names && n % 2 == 0) name = Lowered(name);  // a repeat in another case
            const std::string value = "v" + std::to_string(i);
            h.Add(R(name), R(value));
            model.Add(name, value);
        }
        // A proper prefix of Accept2, which exists from 15 names up: it must sort before the
        // longer name and must not be found in its place.
        h.Add(U8("Accep"), U8("prefix"));
        model.Add("Accep", "prefix");
        const std::string context = std::to_string(names) + " names";
        ExpectSame(h, model, context);
        const HTTPHeaders copy(h);
        ExpectSame(copy, model, context + ", copied");
        HTTPHeaders assigned;
        // An entry that the source lacks: assignment has to drop it, or ExpectSame would see one
        // pair too many.
        assigned.Add(U8("Stale"), U8("s"));
        assigned = h;
        ExpectSame(assigned, model, context + ", assigned");
        HTTPHeaders moved(std::move(assigned));
        ExpectSame(moved, model, context + ", moved");
        EXPECT_TRUE(assigned.begin() == assigned.end());

        // An override replaces the values of shared names, keeps this map's spelling and adds the others.
        HTTPHeaders other;
        other.Add(U8("ACCEPT2"), U8("o1")).Add(U8("accept2"), U8("o2")).Add(U8("New-Name"), U8("n"));
        h.OverrideWith(other);
        Model overridden = model;
        // With 1 or 2 names the map has no such entry, so the spelling comes from the other map,
        // ACCEPT2. From 15 names up the entry exists as Accept2, and only its values are replaced.
        auto& accept2 = overridden.names["accept2"];
        if (accept2.first.empty()) accept2.first = "ACCEPT2";
        accept2.second = {"o1", "o2"};
        overridden.Add("New-Name", "n");
        ExpectSame(h, overridden, context + ", overridden");
    }
}

// Names that share long prefixes, differ in case inside and after the first words, or only in length: the
// order and the lookups must be those of comparing the lower-cased bytes one by one.
TEST(HTTPHeadersTest, LongSharedPrefixesCompareAsLowerCasedBytes)
{
    // The brackets and the @ sit next to the letters in ASCII. '[' (0x5B) and '{' (0x7B) differ
    // only in the bit that separates upper from lower case, so folding by that bit alone would
    // merge two names. Lower-cased, '[' sorts before 'c' (0x63) and '{' after it.
    const std::vector<std::string> names = {
        "x-tavrix-clientregister-status", "X-TAVRIX-CLIENTREGISTER-VERSION", "x-tavrix-ClientRegister-Version2",
        "x-tavrix-itclient-computerid",   "x-tavrix-itclient-computerid-x",  "X-Tavrix-Itclient-Relay-Chain",
        "x-tavrix-",                      "x-tavrix",                        "x-tavriy",
        "x-tavrix-clientregister-statu",  "x-tavrix-clientregister-status\x7f", "x-tavrix-clientregister-stat[s",
        "x-tavrix-clientregister-stat{s", "x-tavrix-[lient-a",                "x-tavrix-{lient-a",
        "X-TAVRIX-@LIENT-A"};
    // Each name gets a turn at arriving first, so neither order nor lookup may depend on what the
    // map held when a name came in.
    for (std::size_t first = 0; first < names.size(); ++first) {
        HTTPHeaders h;
        Model model;
        // Every rotation of the list, and each name again in another case.
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[(first + i) % names.size()];
            h.Add(R(name), R("v" + std::to_string(i)));
            model.Add(name, "v" + std::to_string(i));
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::string other = names[i];
            for (char& c : other) {
                const unsigned char u = static_cast<unsigned char>(c);
                // Swaps the case of letters and leaves other bytes as they are, so each name finds
                // its existing entry and its w value lands behind the v value.
                c = static_cast<char>(std::isupper(u) ? std::tolower(u) : std::toupper(u));
            }
            h.Add(R(other), R("w" + std::to_string(i)));
            model.Add(other, "w" + std::to_string(i));
        }
        ExpectSame(h, model, "rotation " + std::to_string(first));
    }
    for (const auto& a : names)
        for (const auto& b : names) {
            const std::string la = Lowered(a), lb = Lowered(b);
            // The standard string order serves as reference for every pair, including a name with
            // itself and, through the swapped pair, the opposite sign.
            const int expected = la == lb ? 0 : la < lb ? -1 : 1;
            const int got = CompareIgnoringCase(reinterpret_cast<const unsigned char*>(a.data()), a.size(),
                                                reinterpret_cast<const unsigned char*>(b.data()), b.size());
            // Reduces the result to -1, 0 or 1, because only the sign counts.
            EXPECT_EQ((got > 0) - (got < 0), expected) << a << " / " << b;
        }
}

TEST(HTTPHeadersTest, ViewsStayValidWhileTheMapGrowsAndClearEmptiesIt)
{
    HTTPHeaders h;
    h.Add(U8("First"), U8("the first value"));
    // Both views are taken before the map grows and read after it. They hold only if growing does
    // not move or free the bytes of names and values already stored.
    const UStringRef<UTF8> first = h.ValueOrEmpty(U8("first"));
    const UStringRef<UTF8> name = h.begin().Name();
    // Values run from 0 to 49 bytes, so empty ones are stored too; the entry after the loop is far
    // larger than any of them.
    for (int i = 0; i < 2000; ++i) h.Add(R("N" + std::to_string(i)), R(std::string(i % 50, 'v')));
    h.Add(R(std::string(10000, 'L')), R(std::string(10000, 'l')));
    EXPECT_EQ(S(first), "the first value");
    EXPECT_EQ(S(name), "First");
    // A value added from a view into the map itself.
    h.Add(U8("Copy"), h.ValueOrEmpty(U8("First")));
    EXPECT_EQ(S(h.ValueOrEmpty(U8("copy"))), "the first value");

    const uint32_t saved = HTTPHeaders::m_headersTotalSizeLimit;
    // The map now holds well over 20000 bytes. Under a limit of 200 the next Add can pass only if
    // Clear has also reset the running estimate.
    HTTPHeaders::m_headersTotalSizeLimit = 200;
    h.Clear();
    EXPECT_TRUE(h.begin() == h.end());
    EXPECT_TRUE(h.IsEmpty());
    EXPECT_FALSE(h.Has(U8("First")));
    EXPECT_FALSE(h.Has(U8("N1999")));
    // The estimate starts again from nothing.
    h.Add(U8("A"), R(std::string(150, 'x')));
    // The old limit has to be back before the refill: A takes 151 bytes with its name and the
    // twenty B entries 70 more, 221 in all.
    HTTPHeaders::m_headersTotalSizeLimit = saved;
    Model model;
    model.Add("A", std::string(150, 'x'));
    for (int i = 0; i < 20; ++i) {
        h.Add(R("B" + std::to_string(i)), U8("b"));
        model.Add("B" + std::to_string(i), "b");
    }
    ExpectSame(h, model, "refilled");
}

// The two values of X give way to the single 3, not to a list of three, and Keep is untouched
// because the other map does not name it.
TEST(HTTPHeadersTest, OverrideWithReplacesSharedNamesOnly)
{
    HTTPHeaders a, b;
    a.Add(U8("X"), U8("1")).Add(U8("X"), U8("2")).Add(U8("Keep"), U8("k"));
    b.Add(U8("x"), U8("3")).Add(U8("New"), U8("n"));
    a.OverrideWith(b);
    EXPECT_EQ(a.find(U8("X")).Values().size(), 1u);
    EXPECT_EQ(S(a.ValueOrEmpty(U8("X"))), "3");
    EXPECT_EQ(S(a.ValueOrEmpty(U8("Keep"))), "k");
    EXPECT_EQ(S(a.ValueOrEmpty(U8("New"))), "n");
}

// The value of B alone uses up the limit, so Add must throw before it stores anything: afterwards
// B may not even exist as a name without values.
TEST(HTTPHeadersTest, SizeLimitIsCheckedOnEveryAddAndLeavesTheMapUnchanged)
{
    const uint32_t saved = HTTPHeaders::m_headersTotalSizeLimit;
    HTTPHeaders::m_headersTotalSizeLimit = 200;
    HTTPHeaders h;
    h.Add(U8("A"), U8("1"));
    try {
        h.Add(U8("B"), R(std::string(200, 'x')));
        FAIL();
    } catch (const ExceptionPL& e) {
        EXPECT_EQ(S(e.uwhat()), "The maximun allowed size for HTTP headers has been reached.");
    }
    EXPECT_FALSE(h.Has(U8("B")));
    // The static check takes raw header text and applies the same limit, here passed by one byte.
    EXPECT_THROW(HTTPHeaders::CheckHeadersSizeLimit(std::string(201, 'y')), ExceptionPL);
    HTTPHeaders::m_headersTotalSizeLimit = saved;
    h.Add(U8("B"), R(std::string(100000, 'x')));
}

// Two big entries need at least 302 bytes plus a slot, and the limit is 301 plus a slot, so the
// second is refused by a single byte.
TEST(HTTPHeadersTest, TheSizeEstimateFollowsOverridesAndMoves)
{
    const uint32_t saved = HTTPHeaders::m_headersTotalSizeLimit;
    const uint32_t slot = sizeof(CaseInsensitiveString);
    // An entry of 150 bytes (name, value, one reserved slot) leaves room for a small second one, not for a
    // second of 150.
    HTTPHeaders::m_headersTotalSizeLimit = (1 + 150 + slot) + (1 + 150) - 1;
    const std::string big(150, 'x');
    HTTPHeaders h;
    h.Add(U8("A"), R(big));
    // The add goes to a temporary copy. It throws only if the copy took the estimate along with
    // the entries, and h stays as it was for the steps below.
    EXPECT_THROW(HTTPHeaders(h).Add(U8("B"), R(big)), ExceptionPL);
    HTTPHeaders small;
    small.Add(U8("A"), U8("s"));
    h.OverrideWith(small);  // the big value is gone, and so is its share of the estimate
    h.Add(U8("B"), R(big));
    HTTPHeaders moved(std::move(h));
    // The moved map holds A with its small value and the big B. A third entry of 151 bytes passes
    // the limit, which shows that the estimate moved with the entries.
    EXPECT_THROW(moved.Add(U8("C"), R(big)), ExceptionPL);
    h.Add(U8("C"), R(big));  // the moved-from map is empty and counts as such
    HTTPHeaders::m_headersTotalSizeLimit = saved;
}

// A line that starts with a space continues the value before it; the check leaves open what joins
// the two parts. The empty line ends the block, so what follows is not read as a header.
TEST(HTTPHeadersTest, HeaderBlockIsParsedWithFoldedLines)
{
    HTTPHeaders h(U8("Host: example\r\nX-Long: one\r\n two\r\n\r\nbody: ignored\r\n"));
    EXPECT_EQ(S(h.ValueOrEmpty(U8("host"))), "example");
    EXPECT_NE(S(h.ValueOrEmpty(U8("x-long"))).find("two"), std::string::npos);
    EXPECT_FALSE(h.Has(U8("body")));
}

// The two failures stay apart: a line that does not start as HTTP gives NoHTTPStatusCode, a code
// that is not a number gives NotANumeral. The protocol name may be in lower case, a tab may
// separate the code, and a missing phrase gives empty text. NonStatusHeaders also takes a line end
// written as LF CR, and gives empty text when there is no line end at all.
TEST(HTTPHeadersTest, StatusLineParsers)
{
    EXPECT_EQ(ParseStatusCode(U8("http/1.1 404 Not Found")), 404u);
    EXPECT_EQ(ParseStatusCode(U8("HTTP/1.0\t200")), 200u);
    EXPECT_THROW(ParseStatusCode(U8("ICY 200 OK")), NoHTTPStatusCode);
    EXPECT_THROW(ParseStatusCode(U8("HTTP/1.1 abc")), NotANumeral);
    EXPECT_EQ(S(ParseReasonPhrase(U8("HTTP/1.1 200"))), "");
    EXPECT_EQ(S(ParseReasonPhrase(U8("HTTP/1.1 500 Internal Server Error\r\nX: y"))), "Internal Server Error");
    EXPECT_EQ(S(StatusHeader(U8("HTTP/1.1 200 OK\r\nA: b"))), "HTTP/1.1 200 OK");
    EXPECT_EQ(S(NonStatusHeaders(U8("HTTP/1.1 200 OK\n\rA: b"))), "A: b");
    EXPECT_EQ(S(NonStatusHeaders(U8("HTTP/1.1 200 OK\r\nA: b"))), "A: b");
    EXPECT_EQ(S(NonStatusHeaders(U8("HTTP/1.1 200 OK"))), "");
}

// A missing header and a length of 0 give the same result, so a caller that must tell them apart
// has to ask Has. A sign is refused, even a plus.
TEST(HTTPHeadersTest, ContentLength)
{
    HTTPHeaders none, zero, bad;
    EXPECT_EQ(ContentLength(none), 0u);
    zero.Add(U8("Content-Length"), U8("0"));
    EXPECT_EQ(ContentLength(zero), 0u);
    bad.Add(U8("Content-Length"), U8("+5"));
    EXPECT_THROW(ContentLength(bad), NotANumeral);
}

}  // namespace
