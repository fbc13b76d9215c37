/*
 * Checks render_template and TextTemplate against one shared context: printing with markup
 * escaping, the default filter, truthiness in if blocks, for loops with loop.index, comments, and
 * dash trimming of white space. Error suites check each error's kind and its 1-based line and
 * column, require a non-empty detail, and check what each PrintableText output accepts. The
 * rendering suites compare the whole output text. Every suite passes a name generator, so gtest
 * names each case after its name field.
 */
#include "support/template_engine.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ferndocket {
namespace {

using Map = TemplateValue::Map;
using List = TemplateValue::List;

// One context for every rendering case, so that each case shows only its template.
Map sample_context() {
    // Holds each value kind once (text, integers, null, flags, empty and filled lists and maps)
    // plus a nested invoice for dotted paths and loops; "markup" holds every character the printer
    // escapes.
    return Map{
        {"name", "Bauhof"},
        {"markup", "a&b<c>d\"e'f/g"},
        {"umlauts", "Grüße\nzwei Zeilen"},
        {"count", 42},
        {"negative", -7},
        {"null_value", nullptr},
        {"yes", true},
        {"no", false},
        {"zero", 0},
        {"empty_text", ""},
        {"empty_list", List{}},
        {"empty_map", Map{}},
        {"one_list", List{"x"}},
        {"one_map", Map{{"k", "v"}}},
        {"invoice", Map{{"seller", Map{{"address", Map{{"city", "Musterstadt"}}}}},
                        {"reference", nullptr},
                        {"lines", List{Map{{"name", "first"}, {"parts", List{"a", "b"}}},
                                       Map{{"name", "second"}, {"parts", List{"c"}}}}}}},
    };
}

struct RenderCase {
    const char* name;
    const char* source;
    const char* expected;
};

void PrintTo(const RenderCase& c, std::ostream* os) {
    *os << c.name;
}

class TemplateRenderTest : public testing::TestWithParam<RenderCase> {};

TEST_P(TemplateRenderTest, RendersExpectedText) {
    // A failed render prints its message and stops the case before the output is compared.
    const auto result = render_template(GetParam().source, sample_context());
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, GetParam().expected);
}

// Only printed values are escaped: & < > " ' / become entities, while template text stays exactly
// as written.
INSTANTIATE_TEST_SUITE_P(
    Printing, TemplateRenderTest,
    testing::Values(
        RenderCase{"PlainTextUnchanged", "a { b } c %} #} }}\n\t", "a { b } c %} #} }}\n\t"},
        RenderCase{"TopLevelName", "[{{ name }}]", "[Bauhof]"},
        RenderCase{"NoSpacesInsideTag", "[{{name}}]", "[Bauhof]"},
        RenderCase{"DottedPath", "{{ invoice.seller.address.city }}", "Musterstadt"},
        RenderCase{"EscapesTheSixCharacters", "{{ markup }}",
                   "a&amp;b&lt;c&gt;d&quot;e&#x27;f&#x2F;g"},
        RenderCase{"TemplateTextIsNotEscaped", "<a href=\"x/y\">&{{ name }}'",
                   "<a href=\"x/y\">&Bauhof'"},
        RenderCase{"NonAsciiAndLineBreaksAsTheyAre", "{{ umlauts }}", "Grüße\nzwei Zeilen"},
        RenderCase{"IntegersInDecimal", "{{ count }} {{ negative }} {{ zero }}", "42 -7 0"},
        RenderCase{"EmptyStringPrintsNothing", "[{{ empty_text }}]", "[]"}),
    [](const auto& info) { return std::string(info.param.name); });

// default applies to a missing or null path but not to an empty string; its text is escaped like
// any value and may contain tag delimiters inside its quotes.
INSTANTIATE_TEST_SUITE_P(
    DefaultFilter, TemplateRenderTest,
    testing::Values(
        RenderCase{"MissingPathGivesDefault", "[{{ nothing | default(value=\"\") }}]", "[]"},
        RenderCase{"MissingNestedPathGivesDefault",
                   "[{{ invoice.seller.vat | default(value=\"none\") }}]", "[none]"},
        RenderCase{"NullGivesDefault", "[{{ invoice.reference | default(value=\"-\") }}]", "[-]"},
        RenderCase{"PresentValueWins", "[{{ name|default(value=\"x\") }}]", "[Bauhof]"},
        RenderCase{"EmptyStringIsPresent", "[{{ empty_text | default(value=\"x\") }}]", "[]"},
        RenderCase{"DefaultIsEscapedToo", "{{ nothing | default(value=\"a/b&c\") }}",
                   "a&#x2F;b&amp;c"},
        RenderCase{"BracesInsideTheDefault", "{{ nothing | default(value=\"}}%}\") }}", "}}%}"}),
    [](const auto& info) { return std::string(info.param.name); });

// False values are null, false, 0, empty text, an empty list, an empty map, and a missing path at
// any depth. A false body is skipped without being evaluated, so a missing name inside it is no
// error.
INSTANTIATE_TEST_SUITE_P(
    Conditions, TemplateRenderTest,
    testing::Values(
        RenderCase{"NullIsFalse", "[{% if null_value %}x{% endif %}]", "[]"},
        RenderCase{"FalseIsFalse", "[{% if no %}x{% endif %}]", "[]"},
        RenderCase{"ZeroIsFalse", "[{% if zero %}x{% endif %}]", "[]"},
        RenderCase{"EmptyStringIsFalse", "[{% if empty_text %}x{% endif %}]", "[]"},
        RenderCase{"EmptyListIsFalse", "[{% if empty_list %}x{% endif %}]", "[]"},
        RenderCase{"EmptyMapIsFalse", "[{% if empty_map %}x{% endif %}]", "[]"},
        RenderCase{"MissingPathIsFalse", "[{% if invoice.nothing.deeper %}x{% endif %}]", "[]"},
        RenderCase{"TrueIsTrue", "[{% if yes %}x{% endif %}]", "[x]"},
        RenderCase{"NonZeroIsTrue", "[{% if negative %}x{% endif %}]", "[x]"},
        RenderCase{"TextIsTrue", "[{% if name %}x{% endif %}]", "[x]"},
        RenderCase{"FilledListIsTrue", "[{% if one_list %}x{% endif %}]", "[x]"},
        RenderCase{"FilledMapIsTrue", "[{% if one_map %}x{% endif %}]", "[x]"},
        RenderCase{"Nested", "{% if yes %}a{% if no %}b{% endif %}c{% endif %}", "ac"},
        RenderCase{"FalseBodyIsNotEvaluated", "[{% if no %}{{ missing }}{% endif %}]", "[]"}),
    [](const auto& info) { return std::string(info.param.name); });

// loop.index counts from 1 and belongs to the innermost loop; the loop variable hides a context
// name only inside the loop and is gone after endfor.
INSTANTIATE_TEST_SUITE_P(
    Loops, TemplateRenderTest,
    testing::Values(
        RenderCase{"OneBasedIndex",
                   "{% for line in invoice.lines %}{{ loop.index }}={{ line.name }};{% endfor %}",
                   "1=first;2=second;"},
        RenderCase{"EmptyListRendersNothing", "[{% for x in empty_list %}x{% endfor %}]", "[]"},
        RenderCase{"InnerLoopShadowsIndex",
                   "{% for line in invoice.lines %}{% for p in line.parts %}"
                   "{{ loop.index }}{{ p }} {% endfor %}| {% endfor %}",
                   "1a 2b | 1c | "},
        RenderCase{"VariableShadowsContextAndIsRestored",
                   "{% for name in one_list %}{{ name }}{% endfor %}{{ name }}", "xBauhof"},
        RenderCase{"LoopBindingsEndWithTheLoop",
                   "{% for x in one_list %}{% endfor %}[{{ x | default(value=\"gone\") }}]",
                   "[gone]"}),
    [](const auto& info) { return std::string(info.param.name); });

// A dash next to a delimiter trims all white space on that side, line breaks included, up to the
// nearest other character, even around a false block; tags without dashes keep the text around
// them.
INSTANTIATE_TEST_SUITE_P(
    CommentsAndWhiteSpace, TemplateRenderTest,
    testing::Values(
        RenderCase{"CommentProducesNothing", "a{# {{ missing }} {% if %} #}b", "ab"},
        RenderCase{"CommentKeepsSurroundingLineBreaks", "a\n{# one\ntwo #}\nb", "a\n\nb"},
        RenderCase{"PlainTagsKeepLineBreaks", "a\n{% if yes %}\nb\n{% endif %}\nc", "a\n\nb\n\nc"},
        RenderCase{"DashBeforeRemovesPrecedingWhiteSpace", "a \t\n \n\t{%- if yes %}b{% endif %}",
                   "ab"},
        RenderCase{"DashAfterRemovesFollowingWhiteSpace", "{% if yes -%} \n\t\nb{% endif %}", "b"},
        RenderCase{"DashesOnPrintTags", "a\n\t{{- name -}}\n\tb", "aBauhofb"},
        RenderCase{"DashRemovesOnlyWhiteSpace", "a.\n{%- if yes -%}\n.b{% endif %}", "a..b"},
        RenderCase{"DashOnFalseBlockStillTrims", "a\n\t{%- if no %}\n\tx\n\t{% endif -%}\n\tb",
                   "ab"},
        RenderCase{"DashBeforeTrimsIntoTheBody", "{% if yes %}\n\tx\n\t{%- endif %}\n", "\n\tx\n"},
        RenderCase{"TrailingTextAfterLastTagIsTrimmed", "{{ name -}} \n", "Bauhof"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
    const char* name;
    const char* source;
    TemplateError::Kind kind;
    size_t line;
    // Line and column count from 1, and columns count characters, not bytes, as
    // ColumnsCountCharacters shows.
    size_t column;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class TemplateErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(TemplateErrorTest, ReportsKindAndPosition) {
    const auto result = render_template(GetParam().source, sample_context());
    // The streamed message is built only when the assertion fails, so *result is read only when
    // rendering wrongly succeeded.
    ASSERT_FALSE(result.has_value()) << "rendered: " << *result;
    EXPECT_EQ(result.error().kind, GetParam().kind) << result.error().message();
    EXPECT_EQ(result.error().line, GetParam().line) << result.error().message();
    EXPECT_EQ(result.error().column, GetParam().column) << result.error().message();
    EXPECT_FALSE(result.error().detail.empty());
}

constexpr auto Syntax = TemplateError::Kind::Syntax;
constexpr auto MissingValue = TemplateError::Kind::MissingValue;
constexpr auto NotPrintable = TemplateError::Kind::NotPrintable;
constexpr auto NotIterable = TemplateError::Kind::NotIterable;

// Columns point at the offending spot: an unclosed "{% if yes" reports column 10, one past its
// end, while an unclosed comment points at its "{#". An error inside a false block is still
// reported, which shows the whole template is parsed before any of it renders.
INSTANTIATE_TEST_SUITE_P(
    Parsing, TemplateErrorTest,
    testing::Values(
        ErrorCase{"UnclosedPrintTag", "ab\n{{ name", Syntax, 2, 8},
        ErrorCase{"UnclosedStatementTag", "{% if yes", Syntax, 1, 10},
        ErrorCase{"UnclosedComment", "x {# note", Syntax, 1, 3},
        ErrorCase{"EmptyPrintTag", "{{ }}", Syntax, 1, 4},
        ErrorCase{"PathEndingInDot", "{{ a. }}", Syntax, 1, 6},
        ErrorCase{"TwoNamesInOneTag", "{{ a b }}", Syntax, 1, 6},
        ErrorCase{"SpaceBetweenDashAndDelimiter", "{{ a - }}", Syntax, 1, 6},
        ErrorCase{"ElseIsNotATag", "{% if yes %}x\n  {% else %}y{% endif %}", Syntax, 2, 6},
        ErrorCase{"UnknownTag", "{% include \"x\" %}", Syntax, 1, 4},
        ErrorCase{"EndifWithoutIf", "x{% endif %}", Syntax, 1, 2},
        ErrorCase{"EndforClosingAnIf", "{% if yes %}{% endfor %}", Syntax, 1, 13},
        ErrorCase{"IfNeverClosed", "a\n{% if yes %}b", Syntax, 2, 1},
        ErrorCase{"ForNeverClosed", "{% if yes %}{% endif %}{% for x in one_list %}", Syntax, 1,
                  24},
        ErrorCase{"ForWithoutIn", "{% for x of one_list %}{% endfor %}", Syntax, 1, 10},
        ErrorCase{"IfWithoutCondition", "{% if %}{% endif %}", Syntax, 1, 7},
        ErrorCase{"UnknownFilter", "{{ name | upper }}", Syntax, 1, 11},
        ErrorCase{"DefaultWithOtherArgument", "{{ name | default(text=\"\") }}", Syntax, 1, 19},
        ErrorCase{"DefaultWithoutQuotes", "{{ name | default(value=x) }}", Syntax, 1, 25},
        ErrorCase{"DefaultStringNotClosed", "{{ name | default(value=\"x) }}", Syntax, 1, 25},
        ErrorCase{"ColumnsCountCharacters", "äöü {{ # }}", Syntax, 1, 8},
        ErrorCase{"ErrorInsideAFalseBlockStillFound", "{% if no %}{{ a | b }}{% endif %}", Syntax,
                  1, 19}),
    [](const auto& info) { return std::string(info.param.name); });

// Errors point at the start of the path, not at the tag: "{{ nothing }}" after two spaces reports
// column 6. Only text and integers print; a missing loop source is MissingValue, while text or
// null there is NotIterable.
INSTANTIATE_TEST_SUITE_P(
    Rendering, TemplateErrorTest,
    testing::Values(
        ErrorCase{"MissingTopLevelName", "line\n  {{ nothing }}", MissingValue, 2, 6},
        ErrorCase{"MissingField", "{{ invoice.seller.vat }}", MissingValue, 1, 4},
        ErrorCase{"PathThroughAText", "{{ name.first }}", MissingValue, 1, 4},
        ErrorCase{"NullWithoutDefault", "{{ invoice.reference }}", NotPrintable, 1, 4},
        ErrorCase{"Flag", "{{ yes }}", NotPrintable, 1, 4},
        ErrorCase{"List", "{{ one_list }}", NotPrintable, 1, 4},
        ErrorCase{"Map", "{{ invoice }}", NotPrintable, 1, 4},
        ErrorCase{"LoopOverMissingPath", "{% for x in nothing %}{% endfor %}", MissingValue, 1, 13},
        ErrorCase{"LoopOverText", "{% for x in name %}{% endfor %}", NotIterable, 1, 13},
        ErrorCase{"LoopOverNull", "{% for x in null_value %}{% endfor %}", NotIterable, 1, 13},
        ErrorCase{"MissingInsideLoopBody",
                  "{% for line in invoice.lines %}{{ line.price }}{% endfor %}", MissingValue, 1,
                  35}),
    [](const auto& info) { return std::string(info.param.name); });

// message() gives the position before the detail; the tab counts as one column, so the path after
// "\t{{ " starts at column 5.
TEST(TemplateErrorMessage, NamesPositionAndPath) {
    const auto result = render_template("Kopf\n\t{{ invoice.total }}", sample_context());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(),
              "template error at line 2, column 5: `invoice.total` is not in the context");
}

// What each output can carry: a value it cannot carry stops the rendering with an error that
// names the path, instead of writing a broken file.
struct PrintableCase {
    const char* name;
    std::string value;
    PrintableText printable;
    const char* refusal;  // part of the error detail; nullptr when the value prints
};

void PrintTo(const PrintableCase& c, std::ostream* os) {
    *os << c.name;
}

class TemplatePrintableTest : public testing::TestWithParam<PrintableCase> {};

TEST_P(TemplatePrintableTest, PrintsOrRefuses) {
    const PrintableCase& c = GetParam();
    const Map context{{"party", Map{{"legal_name", c.value}}}};
    // The third argument limits which characters a printed value may carry; column 11 is where the
    // path starts after "Seller={{ ".
    const auto result = render_template("Seller={{ party.legal_name }}\n", context, c.printable);
    if (c.refusal == nullptr) {
        ASSERT_TRUE(result.has_value()) << result.error().message();
        // A value that passes is written exactly as escape_markup gives it.
        EXPECT_EQ(*result, "Seller=" + escape_markup(c.value) + "\n");
        return;
    }
    ASSERT_FALSE(result.has_value()) << "rendered: " << *result;
    EXPECT_EQ(result.error().kind, TemplateError::Kind::NotPrintable);
    EXPECT_EQ(result.error().column, 11u);
    EXPECT_EQ(result.error().detail, std::string("`party.legal_name` holds ") + c.refusal +
                                         ", which this output cannot carry");
}

// Any takes every byte. Xml takes valid UTF-8 including tab, CR and LF, but refuses other control
// characters, NUL, U+FFFE and surrogates encoded as UTF-8. SingleLine also refuses CR and LF,
// since a line break in a value would start a new line of output.
INSTANTIATE_TEST_SUITE_P(
    Outputs, TemplatePrintableTest,
    testing::Values(PrintableCase{"AnyTakesEveryByte", std::string("a\0\x01\n\xff", 5),
                                  PrintableText::Any, nullptr},
                    PrintableCase{"XmlTakesTabsLineBreaksAndUnicode",
                                  "Gr\u00fc\u00dfe\t\r\nx\U0001F600", PrintableText::Xml, nullptr},
                    PrintableCase{"XmlTakesEscapedMarkup", "a&b<c>\"'/", PrintableText::Xml,
                                  nullptr},
                    PrintableCase{"XmlRefusesControlCharacter", "Bauhof\x01", PrintableText::Xml,
                                  "the character U+0001"},
                    PrintableCase{"XmlRefusesNul", std::string("a\0b", 3), PrintableText::Xml,
                                  "the character U+0000"},
                    PrintableCase{"XmlRefusesNonCharacter", "\xEF\xBF\xBE", PrintableText::Xml,
                                  "the character U+FFFE"},
                    PrintableCase{"XmlRefusesInvalidUtf8",
                                  "Stra\xdf"
                                  "e",
                                  PrintableText::Xml, "bytes that are not UTF-8"},
                    PrintableCase{"XmlRefusesTruncatedSequence", "x\xC3", PrintableText::Xml,
                                  "bytes that are not UTF-8"},
                    PrintableCase{"XmlRefusesEncodedSurrogate", "\xED\xA0\x80", PrintableText::Xml,
                                  "bytes that are not UTF-8"},
                    PrintableCase{"SingleLineTakesTab", "a\tb", PrintableText::SingleLine, nullptr},
                    PrintableCase{"SingleLineRefusesLineFeed", "67510\nPayableAmount=0",
                                  PrintableText::SingleLine, "a line break"},
                    PrintableCase{"SingleLineRefusesCarriageReturn", "a\rb",
                                  PrintableText::SingleLine, "a line break"},
                    PrintableCase{"SingleLineRefusesControlCharacter", "a\x1b",
                                  PrintableText::SingleLine, "the character U+001B"}),
    [](const auto& info) { return std::string(info.param.name); });

// Under SingleLine, a default text holding a line break is refused just as a context value would
// be.
TEST(TemplatePrintableTest, DefaultTextIsHeldToTheSameLimit) {
    const Map context{{"reference", nullptr}};
    EXPECT_TRUE(render_template("{{ reference | default(value=\"-\") }}", context,
                                PrintableText::SingleLine)
                    .has_value());
    const auto refused = render_template("{{ reference | default(value=\"a\nb\") }}", context,
                                         PrintableText::SingleLine);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, TemplateError::Kind::NotPrintable);
}

// One parse serves several renders; a context without the loop's list fails at render time, not at
// parse time.
TEST(TextTemplate, RendersOneParseWithManyContexts) {
    const auto parsed = TextTemplate::parse("{% for x in items %}{{ x }},{% endfor %}");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    const auto first = parsed->render(Map{{"items", List{"a", "b"}}});
    const auto second = parsed->render(Map{{"items", List{}}});
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*first, "a,b,");
    EXPECT_EQ(*second, "");
    EXPECT_FALSE(parsed->render(Map{}).has_value());
}

}  // namespace
}  // namespace ferndocket
