/*
 * Tests messages whose named placeholders are filled by arguments added with +, and override
 * tables that swap one message text for another. UFixedFormat uses its text as it stands, while
 * UFormat first looks for a replacement in an override context. Arguments bind to names in the
 * order in which the code's own text shows them, and the replacement is then written with those
 * bindings. A table takes effect through a FormatOverrideScope and stops when that scope ends. The
 * global context is shared by the process, so the test that replaces it puts the default back.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "text/FormatOverride.h"
#include "text/UFormat.h"
#include "text/UString.h"

namespace {

std::string Str(const UStringRef<UTF8>& text) { return EncodingCast<std::string>(text); }
// Points into the string, which must stay alive until MakeUString has run.
UStringRef<UTF8> View(const std::string& text) { return EncodingCast<UTF8>(text); }

// The index sequence decides how many arguments are added. The vector must hold at least that
// many, as the indexing is unchecked.
template <std::size_t... I>
AutoUString<UTF8> WithArguments(const char* format, const std::vector<std::string>& arguments,
                                std::index_sequence<I...>) {
    // The fold groups from the left, ((format + a0) + a1) and so on, which keeps the arguments in
    // order.
    return MakeUString((UFixedFormat(format) + ... + View(arguments[I])));
}

}  // namespace

TEST(UFormatTest, BindsArgumentsInOrderAndExpandsReservedNames) {
    // Reserved names, those with a leading underscore, use up no argument: "a" goes to target and
    // "b" to status.
    EXPECT_EQ(Str(MakeUString(UFixedFormat("Error downloading {_obrace}{target}{_cbrace}: {status}{_crlf}") + U8("a") +
                              U8("b"))),
              "Error downloading {a}: b\r\n");
    EXPECT_EQ(Str(MakeUString(UFixedFormat("{_cr}{_lf}{_tab}"))), "\r\n\t");
    EXPECT_EQ(Str(MakeUString(UFixedFormat("Parameter \"{param}\" not found.") + U8("x"))), "Parameter \"x\" not found.");
    // Position decides, not the name's sort order: b takes "1" and a takes "2".
    EXPECT_EQ(Str(MakeUString(UFixedFormat("{b}{a}") + U8("1") + U8("2"))), "12");
    EXPECT_EQ(Str(MakeUString(UFixedFormat("a}b"))), "a}b");  // a lone "}" is text
    EXPECT_EQ(Str(MakeUString(UFixedFormat(""))), "");
    EXPECT_EQ(Str(MakeUString(UFixedFormat("{-x}") + U8("ok"))), "ok");  // the first byte is not tested
    EXPECT_EQ(Str(MakeUString(UFixedFormat("{x9Y}") + U8(""))), "");
}

// Outside text may arrive as an argument: its braces and reserved names are copied, never expanded.
TEST(UFormatTest, ArgumentTextIsCopiedVerbatim) {
    // The text has an unclosed brace and an empty name, so parsing it as a format would throw
    // instead of merely expanding.
    const std::string hostile = "{_crlf}{x}{ {}";
    EXPECT_EQ(Str(MakeUString(UFixedFormat("[{value}]") + View(hostile))), "[" + hostile + "]");
    AutoUString<UTF8> temporary = MakeUString(U8("{_obrace}"));
    // The second argument is a temporary that lives to the end of the full expression, so binding
    // and MakeUString must share one statement. The values meet as "}}{", which shows that the
    // output is not scanned again.
    EXPECT_EQ(Str(MakeUString(UFixedFormat("{a}{b}") + temporary + MakeUString(U8("}{")))), "{_obrace}}{");
}

TEST(UFormatTest, BindingErrors) {
    // A surplus argument is an error, not ignored.
    EXPECT_THROW(MakeUString(UFixedFormat("") + U8("a")), TooFewFormatArguments);
    EXPECT_THROW(MakeUString(UFixedFormat("{a}") + U8("1") + U8("2")), TooFewFormatArguments);
    // More placeholders than arguments: the class name reads the other way round, as it always has.
    EXPECT_THROW(MakeUString(UFixedFormat("{a}{b}") + U8("1")), TooManyFormatArguments);
    EXPECT_THROW(MakeUString(UFixedFormat("{}")), ImproperFormatVariableName);
    EXPECT_THROW(MakeUString(UFixedFormat("{x-y}") + U8("1")), ImproperFormatVariableName);
    // A second opening brace inside a placeholder is a bad name character, not a nested
    // placeholder.
    EXPECT_THROW(MakeUString(UFixedFormat("a{b{c}d") + U8("1")), ImproperFormatVariableName);
    EXPECT_THROW(MakeUString(UFixedFormat("{_x}")), UndefinedFormatVariable);
    // An argument cannot define a name in the reserved space.
    EXPECT_THROW(MakeUString(UFixedFormat("{_x}") + U8("1")), UndefinedFormatVariable);
    EXPECT_THROW(MakeUString(UFixedFormat("a{b")), BadFormatStringError);
    EXPECT_THROW(MakeUString(UFixedFormat("{a}{") + U8("1")), BadFormatStringError);
}

TEST(UFormatTest, RepeatedNameShowsTheValueThatSortsFirst) {
    // Each occurrence takes an argument of its own, yet both print the same one: "alpha" sorts
    // before "zeta" although it was added later.
    EXPECT_EQ(Str(MakeUString(UFixedFormat("{n}/{n}") + U8("zeta") + U8("alpha"))), "alpha/alpha");
    // A prefix sorts before the longer text.
    EXPECT_EQ(Str(MakeUString(UFixedFormat("{n}/{n}") + U8("ab") + U8("a"))), "a/a");
}

TEST(UFormatTest, SegmentsAndLookups) {
    const UStringRef<UTF8> format = U8("x{a}{_tab}");
    UFormatIterator it(format);
    // The flag makes the end position, against which the loop-style steps below compare.
    const UFormatIterator end(format, true);
    ASSERT_NE(it, end);
    EXPECT_FALSE(it->isPlaceholder);
    EXPECT_EQ(Str(it->text), "x");
    ++it;
    EXPECT_TRUE(it->isPlaceholder);
    // A placeholder's text is its name without the braces.
    EXPECT_EQ(Str(it->text), "a");
    ++it;
    EXPECT_EQ(Str(it->text), "_tab");
    ++it;
    EXPECT_EQ(it, end);
    EXPECT_TRUE(end->text.IsEmpty());

    EXPECT_TRUE(IsFormatVariableNameReserved(U8("_lf")));
    EXPECT_FALSE(IsFormatVariableNameReserved(U8("lf")));
    // An empty name throws here instead of counting as not reserved.
    EXPECT_THROW(IsFormatVariableNameReserved(U8("")), ImproperFormatVariableName);
    EXPECT_NO_THROW(CheckFormatVariableName(U8("_crlf")));

    const UFormatBinding bindings[] = {{U8("a"), U8("1")}, {U8("b"), U8("2")}};
    const ConstArrayOf<UFormatBinding> b(bindings, 2);
    EXPECT_EQ(Str(FormatExpressionValue(U8("b"), b)), "2");
    EXPECT_EQ(Str(FormatExpressionValue(U8("_obrace"), b)), "{");
    EXPECT_THROW(FormatExpressionValue(U8("c"), b), UndefinedFormatVariable);
    // Lookup does not judge the characters of a name: one that binding would call improper is
    // simply undefined here.
    EXPECT_THROW(FormatExpressionValue(U8("x-y"), b), UndefinedFormatVariable);
}

// The largest message of the system takes 64 arguments.
TEST(UFormatTest, SixtyFourArguments) {
    std::string format;
    std::string expected;
    std::vector<std::string> arguments;
    for (int i = 0; i < 64; ++i) {
        // Each eighth item is followed by a reserved newline, which must not shift the arguments.
        // For i = 7 the format gains "{p7}{_lf}" and the expected text "49\n".
        format += "{p" + std::to_string(i) + "}" + (i % 8 == 7 ? "{_lf}" : ",");
        arguments.push_back(std::to_string(i * i));
        expected += arguments.back() + (i % 8 == 7 ? "\n" : ",");
    }
    EXPECT_EQ(Str(WithArguments(format.c_str(), arguments, std::make_index_sequence<64>())), expected);
    // With 63 arguments p63 stays unbound.
    EXPECT_THROW(WithArguments(format.c_str(), arguments, std::make_index_sequence<63>()), TooManyFormatArguments);
}

TEST(UFormatTest, FormattedCString) {
    EXPECT_EQ(Str(Formatted<const char*>("No such file")), "No such file");
    // A null pointer formats as empty text.
    EXPECT_EQ(Formatted<const char*>(nullptr).SizeInUnits(), 0u);
    const AutoUString<UTF8> reason = Formatted<const char*>("bad");
    EXPECT_EQ(Str(MakeUString(UFixedFormat("failed: {reason}") + reason)), "failed: bad");
}

TEST(FormatOverrideSetTest, ParsesTabSeparatedLines) {
    const std::string table =
        "Hello {name}\tBonjour {name}\r\n"
        "three\tskipped\tcolumns\n"
        "no tab here\n"
        "\tleading tab\n"
        "dup\tzz\n"
        "dup\taa\n"
        "last\tline";
    const FormatOverrideSet set(View(table), U8("fr"));
    // The carriage return before the line feed is not part of the value.
    EXPECT_EQ(Str(set.GetOverride(U8("Hello {name}"))), "Bonjour {name}");
    // The key ends at the first tab and the value starts after the last one.
    EXPECT_EQ(Str(set.GetOverride(U8("three"))), "columns");
    // "aa" wins by sort order, not by coming later in the table.
    EXPECT_EQ(Str(set.GetOverride(U8("dup"))), "aa");
    // The last line counts without a line feed.
    EXPECT_EQ(Str(set.GetOverride(U8("last"))), "line");
    EXPECT_FALSE(set.HasOverride(U8("no tab here")));
    EXPECT_FALSE(set.HasOverride(U8("")));
    EXPECT_FALSE(set.HasOverride(U8("Hello")));
    // The five are Hello, three, both dup lines and last. Lines with no tab or with an empty key
    // add nothing.
    EXPECT_EQ(set.Overrides().size(), 5u);
    EXPECT_THROW(set.GetOverride(U8("missing")), FormatOverrideNotFound);

    const FormatOverrideSet empty(U8(""), U8("none"));
    EXPECT_TRUE(empty.Overrides().empty());
    EXPECT_THROW(empty.GetOverride(U8("x")), FormatOverrideNotFound);
    EXPECT_TRUE(FormatOverrideSet(U8("a b\nc d"), U8("n")).Overrides().empty());
}

TEST(FormatOverrideContextTest, TheScopeMadeLastWins) {
    const FormatOverrideSet first(U8("Hello {who}\tFirst {who}\nonly\tfrom first"), U8("one"));
    const FormatOverrideSet second(U8("Hello {who}\tSecond {who}"), U8("two"));
    FormatOverrideContext context;
    // With no scope open the given fallback comes back.
    EXPECT_EQ(Str(context.Override(U8("Hello {who}"), U8("fallback"))), "fallback");
    {
        FormatOverrideScope outer(first, context);
        EXPECT_EQ(Str(MakeUString(UFormat(U8("Hello {who}"), U8("Hello {who}"), context) + U8("x"))), "First x");
        {
            FormatOverrideScope inner(second, context);
            EXPECT_EQ(Str(MakeUString(UFormat(U8("Hello {who}"), U8("Hello {who}"), context) + U8("x"))), "Second x");
            // The inner set lacks this key, so the search goes on to the outer one.
            EXPECT_EQ(Str(context.Override(U8("only"))), "from first");
            EXPECT_TRUE(context.HasOverride(U8("only")));
        }
        EXPECT_EQ(Str(context.Override(U8("Hello {who}"))), "First {who}");
    }
    // Without a fallback argument the key itself is returned.
    EXPECT_EQ(Str(context.Override(U8("Hello {who}"))), "Hello {who}");
    EXPECT_FALSE(context.HasOverride(U8("only")));

    // A scope may also end out of order.
    auto a = std::make_unique<FormatOverrideScope>(first, context);
    auto b = std::make_unique<FormatOverrideScope>(second, context);
    a.reset();
    EXPECT_EQ(Str(context.Override(U8("Hello {who}"))), "Second {who}");
    EXPECT_FALSE(context.HasOverride(U8("only")));
    b.reset();
    EXPECT_FALSE(context.HasOverride(U8("Hello {who}")));
    EXPECT_FALSE(context.isCustom());
    EXPECT_NE(context.CreateNewInstance(), nullptr);
}

// The replacement is written out while the arguments are still bound by the code's own placeholders.
TEST(FormatOverrideContextTest, ReplacementMayReorderRepeatOrDropPlaceholders) {
    const FormatOverrideSet set(U8("{a} then {b}\t{b} before {a}, {b} again\n{a} and {b}\tonly {b}\nbad {a}\t{zz}"),
                                U8("x"));
    FormatOverrideContext context;
    // Declared after the set and the context, so it is destroyed before both.
    FormatOverrideScope scope(set, context);
    EXPECT_EQ(Str(MakeUString(UFormat(U8("{a} then {b}"), U8("{a} then {b}"), context) + U8("1") + U8("2"))),
              "2 before 1, 2 again");
    // Dropping {a} is no error, because the arguments are counted against the code's text and not
    // the replacement.
    EXPECT_EQ(Str(MakeUString(UFormat(U8("{a} and {b}"), U8("{a} and {b}"), context) + U8("1") + U8("2"))), "only 2");
    // A replacement with an unknown name loads without complaint and fails only when the message
    // is made.
    EXPECT_THROW(MakeUString(UFormat(U8("bad {a}"), U8("bad {a}"), context) + U8("1")), UndefinedFormatVariable);
}

TEST(FormatOverrideContextTest, CustomGlobalContext) {
    EXPECT_EQ(GetCustomFormatOverrideContext(), nullptr);
    FormatOverrideContext& defaultContext = GlobalFormatOverrideContext();
    EXPECT_EQ(Str(MakeUString(UFormat(U8("Hi {x}"), U8("Hi {x}")) + U8("y"))), "Hi y");

    const FormatOverrideSet set(U8("Hi {x}\tHey {x}"), U8("custom"));
    std::unique_ptr<FormatOverrideContext> custom = std::make_unique<FormatOverrideContext>();
    // The raw pointer is kept because installing empties the unique_ptr.
    FormatOverrideContext* installed = custom.get();
    SetCustomFormatOverrideContext(custom);
    EXPECT_EQ(custom, nullptr);
    EXPECT_EQ(&GlobalFormatOverrideContext(), installed);
    {
        // The block ends the scope while its context is still installed and alive.
        FormatOverrideScope scope(set, GlobalFormatOverrideContext());
        EXPECT_EQ(Str(MakeUString(UFormat(U8("Hi {x}"), U8("Hi {x}")) + U8("y"))), "Hey y");
        EXPECT_EQ(Str(MakeUString(UFixedFormat("Hi {x}") + U8("y"))), "Hi y");  // no lookup
    }
    // Installing the installed context again keeps it and deletes nothing.
    std::unique_ptr<FormatOverrideContext> again(installed);
    SetCustomFormatOverrideContext(again);
    EXPECT_EQ(GetCustomFormatOverrideContext(), installed);

    std::unique_ptr<FormatOverrideContext> none;
    // A null pointer removes the custom context and brings back the same default object as before.
    SetCustomFormatOverrideContext(none);
    EXPECT_EQ(GetCustomFormatOverrideContext(), nullptr);
    EXPECT_EQ(&GlobalFormatOverrideContext(), &defaultContext);
}
