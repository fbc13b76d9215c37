#include "support/quoted.hpp"

#include <gtest/gtest.h>

namespace ferndocket {
namespace {

struct QuotedCase {
    const char* input;
    const char* expected;
};

class QuotedTest : public testing::TestWithParam<QuotedCase> {};

TEST_P(QuotedTest, EscapesAsSpecified) {
    EXPECT_EQ(quoted(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, QuotedTest,
    testing::Values(QuotedCase{"", R"("")"}, QuotedCase{"plain text", R"("plain text")"},
                    QuotedCase{"say \"hi\"", R"("say \"hi\"")"},
                    QuotedCase{"back\\slash", R"("back\\slash")"},
                    QuotedCase{"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
                    QuotedCase{"bell\x07", R"("bell\u{7}")"},
                    QuotedCase{"del\x7f", R"("del\u{7f}")"},
                    // non-ASCII letters stand as they are
                    QuotedCase{"Grüße ßäÖ", "\"Grüße ßäÖ\""},
                    // no-break space (Zs other than space), zero width space (Cf)
                    QuotedCase{"a\u00a0b\u200bc", R"("a\u{a0}b\u{200b}c")"},
                    // line and paragraph separators
                    QuotedCase{"\u2028\u2029", R"("\u{2028}\u{2029}")"},
                    // combining diaeresis extends a grapheme
                    QuotedCase{"e\u0308", R"("e\u{308}")"},
                    // private use, unassigned
                    QuotedCase{"\ue000\U000e0080", R"("\u{e000}\u{e0080}")"},
                    // emoji presentation selector is Grapheme_Extend
                    QuotedCase{"\u26a0\ufe0f", "\"\u26a0\\u{fe0f}\""},
                    // invalid UTF-8 shows as the replacement character
                    QuotedCase{"a\xff" "b", "\"a\ufffdb\""}));

TEST(Utf8BeginningTest, CutsWhereACharacterStarts) {
    struct Case {
        std::string text;
        size_t limit;
        std::string beginning;
    };
    const Case cases[] = {
        {"", 0, ""},
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"a\u00e4", 2, "a"},                    // two bytes
        {"a\u20ac", 3, "a"},                    // three
        {"a\U0001F600", 4, "a"},                // four
        {"\U0001F600b", 4, "\U0001F600"},       // the character ends at the limit
        {"a\x80\x80\x80\x80\x80", 5, "a\x80"},  // no character starts near: cut three back
    };
    // For the continuation-only case, the cut point is searched at most three bytes back for a
    // character start; with none found, the text is cut three bytes back.
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_beginning(c.text, c.limit), c.beginning) << c.text << " " << c.limit;
    }
}

TEST(QuotedBeginningTest, QuotesAtMost64KiB) {
    const std::string full(kMaxQuotedBytes, 'a');
    EXPECT_EQ(quoted_beginning("a\tb"), R"("a\tb")");
    // The second argument counts bytes already left out before the call: with nothing cut, 3 is
    // reported; at the last check, one cut byte plus 1 gives 2.
    EXPECT_EQ(quoted_beginning("a\tb", 3), R"("a\tb" and 3 more bytes left out)");
    EXPECT_EQ(quoted_beginning(full), quoted(full));
    EXPECT_EQ(quoted_beginning(full + "\x01\x01"), quoted(full) + " and 2 more bytes left out");
    // The two-byte character straddles the limit, so it is cut whole: one byte short of the limit
    // is quoted and both of its bytes count as left out.
    EXPECT_EQ(quoted_beginning(full.substr(1) + "\u00e4"),
              quoted(full.substr(1)) + " and 2 more bytes left out");
    EXPECT_EQ(quoted_beginning(full + "x", 1), quoted(full) + " and 2 more bytes left out");
}

TEST(QuotedBytesTest, WritesInvalidBytesAsHex) {
    // Unlike quoted, invalid bytes stay visible as uppercase \x hex, while valid UTF-8 such as ä
    // is written as itself.
    EXPECT_EQ(quoted_bytes("jd\xf6" "e"), R"("jd\xF6e")");
    EXPECT_EQ(quoted_bytes("a\"\t\xc3\xa4\xc3"), "\"a\\\"\\t\u00e4\\xC3\"");
}

TEST(QuotedBytesTest, NulIsEscaped) {
    EXPECT_EQ(quoted(std::string_view("a\0b", 3)), R"("a\0b")");
}

}  // namespace
}  // namespace ferndocket
