#include "support/url.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace ferndocket {
namespace {

TEST(UrlTest, ParsesAbsoluteUrls) {
    auto url = Url::parse("https://op.example.org:8443/pm/?a=1");
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "op.example.org");
    EXPECT_EQ(url->port_or_default(), 8443);
    EXPECT_EQ(url->path(), "/pm/");
    EXPECT_EQ(url->query(), "a=1");
    EXPECT_EQ(Url::parse("http://h")->text(), "http://h/");
    EXPECT_EQ(Url::parse("http://h")->port_or_default(), 80);
}

// A URL is kept in the form that reading its text again gives; libcurl alone needs two readings
// for some hosts.
TEST(UrlTest, ParsedUrlsReadBackUnchanged) {
    for (const char* text : {"http://%30/", "https://127.1:8443/a", "http://0x7f.1/", "http://h/"}) {
        const auto url = Url::parse(text);
        ASSERT_TRUE(url) << text << ": " << url.error();
        const auto again = Url::parse(url->text());
        ASSERT_TRUE(again) << url->text();
        EXPECT_EQ(again->text(), url->text()) << text;
    }
}

TEST(UrlTest, RefusesTextsWithoutScheme) {
    for (const char* text : {"x", "", "/api/v3", "op.example.org/pm", "://x"}) {
        auto url = Url::parse(text);
        ASSERT_FALSE(url) << text;
        EXPECT_EQ(url.error(), "relative URL without a base") << text;
    }
    EXPECT_FALSE(Url::parse("http://exa mple.org/"));
    EXPECT_FALSE(Url::parse("http://h:99999/"));
}

// A NUL ends the text for libcurl; what follows it must not be silently dropped.
TEST(UrlTest, RefusesTextsWithNul) {
    using namespace std::string_view_literals;
    for (const std::string_view text :
         {"https://op.example.org/\0/../admin"sv, "https://op.example.org\0.evil.example/"sv,
          "https://use\0\0\0\0a:lp4e%%20b"sv}) {
        auto url = Url::parse(text);
        ASSERT_FALSE(url) << url->text();
        EXPECT_EQ(url.error(), "malformed URL");
        auto joined = Url::parse("https://op.example.org/api/v3/")->join(text);
        EXPECT_FALSE(joined) << joined->text();
    }
}

// A scheme starts with a letter; a reference that only looks like an absolute URL resolves to
// nothing rather than to a URL that cannot be parsed again.
TEST(UrlTest, JoinRefusesSchemesThatDoNotStartWithALetter) {
    const Url base = *Url::parse("https://op.example.org/api/v3/");
    for (const char* reference : {"2ht://opee/", "+x://h/", "-1.x://h:80/a?b#c"}) {
        auto joined = base.join(reference);
        ASSERT_FALSE(joined) << reference << " gave " << joined->text();
        EXPECT_EQ(joined.error(), "invalid scheme") << reference;
    }
}

// A joined URL is in the form that parsing its text gives, so that comparing origins and
// appending query pairs (which parses the text again) see the same host.
TEST(UrlTest, JoinedUrlsReadBackUnchanged) {
    const Url base = *Url::parse("https://op.example.org/api/v3/");
    for (const char* reference : {"//%30", "//127.1/x", "//0x7f.1:8080/", "work_packages/7"}) {
        auto joined = base.join(reference);
        ASSERT_TRUE(joined) << reference << ": " << joined.error();
        const auto again = Url::parse(joined->text());
        ASSERT_TRUE(again) << joined->text();
        EXPECT_EQ(again->text(), joined->text()) << reference;
        EXPECT_EQ(again->host(), joined->host()) << reference;
    }
}

struct JoinCase {
    const char* base;
    const char* reference;
    const char* expected;
};

class UrlJoinTest : public testing::TestWithParam<JoinCase> {};

TEST_P(UrlJoinTest, ResolvesReferences) {
    auto base = Url::parse(GetParam().base);
    ASSERT_TRUE(base) << base.error();
    auto joined = base->join(GetParam().reference);
    ASSERT_TRUE(joined) << joined.error();
    EXPECT_EQ(joined->text(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    References, UrlJoinTest,
    testing::Values(JoinCase{"http://h/", "api/v3/", "http://h/api/v3/"},
                    JoinCase{"http://h/pm/", "api/v3/", "http://h/pm/api/v3/"},
                    JoinCase{"http://h/pm", "api/v3/", "http://h/api/v3/"},
                    JoinCase{"http://h/pm/?x=1#f", "api/v3/", "http://h/pm/api/v3/"},
                    JoinCase{"http://h:81/pm/api/v3/", "time_entries", "http://h:81/pm/api/v3/time_entries"},
                    JoinCase{"http://h:81/pm/api/v3/", "/pm/api/v3/work_packages/7",
                             "http://h:81/pm/api/v3/work_packages/7"},
                    JoinCase{"http://h/api/v3/", "https://other/x", "https://other/x"}));

TEST(UrlTest, AppendsQueryPairs) {
    auto url = *Url::parse("http://h/api/v3/time_entries");
    url.append_query_pair("offset=1");
    url.append_query_pair("filters=%5B%5D");
    EXPECT_EQ(url.text(), "http://h/api/v3/time_entries?offset=1&filters=%5B%5D");
    auto with_query = *Url::parse("http://h/x?keep=yes");
    with_query.append_query_pair("offset=2");
    EXPECT_EQ(with_query.text(), "http://h/x?keep=yes&offset=2");
}

TEST(UrlTest, ComparesOrigins) {
    const auto a = *Url::parse("http://h/api/v3/");
    EXPECT_TRUE(a.same_origin(*Url::parse("http://h:80/other")));
    EXPECT_FALSE(a.same_origin(*Url::parse("https://h/api/v3/")));
    EXPECT_FALSE(a.same_origin(*Url::parse("http://h:8080/api/v3/")));
    EXPECT_FALSE(a.same_origin(*Url::parse("http://evil/api/v3/")));
}

TEST(UrlTest, CopiesAreIndependent) {
    auto a = *Url::parse("http://h/x");
    Url b = a;
    b.append_query_pair("q=1");
    EXPECT_EQ(a.text(), "http://h/x");
    EXPECT_EQ(b.text(), "http://h/x?q=1");
}

}  // namespace
}  // namespace ferndocket
