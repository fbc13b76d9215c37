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

TEST(QuotedBytesTest, WritesInvalidBytesAsHex) {
    EXPECT_EQ(quoted_bytes("jd\xf6" "e"), R"("jd\xF6e")");
    EXPECT_EQ(quoted_bytes("a\"\t\xc3\xa4\xc3"), "\"a\\\"\\t\u00e4\\xC3\"");
}

TEST(QuotedBytesTest, NulIsEscaped) {
    EXPECT_EQ(quoted(std::string_view("a\0b", 3)), R"("a\0b")");
}

}  // namespace
}  // namespace ferndocket
