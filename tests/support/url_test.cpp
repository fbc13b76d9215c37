#include "support/url.hpp"

#include <gtest/gtest.h>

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

TEST(UrlTest, RefusesTextsWithoutScheme) {
    for (const char* text : {"x", "", "/api/v3", "op.example.org/pm", "://x"}) {
        auto url = Url::parse(text);
        ASSERT_FALSE(url) << text;
        EXPECT_EQ(url.error(), "relative URL without a base") << text;
    }
    EXPECT_FALSE(Url::parse("http://exa mple.org/"));
    EXPECT_FALSE(Url::parse("http://h:99999/"));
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
