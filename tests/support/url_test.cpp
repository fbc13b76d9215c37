#include "support/url.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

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

// A reference of plain path characters is resolved by putting texts together; it must come out
// exactly as libcurl resolves the same reference spelt with a "." segment.
TEST(UrlTest, PlainPathsResolveAsLibcurlResolvesThem) {
    for (const char* base :
         {"http://h/", "http://h:81/pm/api/v3/", "https://H.Example:443/pm", "http://h/pm/?x=1#f",
          "http://127.0.0.1:8080/api/v3/", "http://[::1]:8080/a/b", "http://u:p@h/api/v3/",
          "http://%30/api/v3/", "http://h:80/x"}) {
        const auto url = Url::parse(base);
        ASSERT_TRUE(url) << base << ": " << url.error();
        for (const std::string reference : {"time_entries", "api/v3/", "/api/v3/work_packages/7",
                                            "/", "a/b.c_d~e-f", "/x/y/", "x..y/.z"}) {
            const std::string dotted = reference.front() == '/' ? "/." + reference : "./" + reference;
            const auto plain = url->join(reference);
            const auto through_libcurl = url->join(dotted);
            ASSERT_TRUE(plain) << base << " " << reference << ": " << plain.error();
            ASSERT_TRUE(through_libcurl) << base << " " << dotted << ": " << through_libcurl.error();
            EXPECT_EQ(plain->text(), through_libcurl->text()) << base << " " << reference;
            EXPECT_EQ(plain->path(), through_libcurl->path()) << base << " " << reference;
            EXPECT_EQ(plain->scheme(), through_libcurl->scheme()) << base << " " << reference;
            EXPECT_EQ(plain->host(), through_libcurl->host()) << base << " " << reference;
            EXPECT_EQ(plain->port_or_default(), through_libcurl->port_or_default())
                << base << " " << reference;
            const auto again = Url::parse(plain->text());
            ASSERT_TRUE(again) << plain->text();
            EXPECT_EQ(again->text(), plain->text());
            // libcurl reads such a URL only when asked for more than text and origin.
            Url copy = *plain;
            copy.append_query_pair("offset=1");
            EXPECT_EQ(copy.text(), plain->text() + "?offset=1");
            EXPECT_EQ(copy.query(), "offset=1");
            EXPECT_EQ(plain->join("../x")->text(), through_libcurl->join("../x")->text());
        }
    }
}

// The libcurl form of a URL made by putting texts together is made on first use, also when
// several threads ask for it at once.
TEST(UrlTest, ThreadsShareAJoinedUrl) {
    const Url joined = *Url::parse("http://h:81/api/v3/")->join("/api/v3/work_packages/7");
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (joined.path() != "/api/v3/work_packages/7") ++wrong;
            if (Url(joined).join("8")->text() != "http://h:81/api/v3/work_packages/8") ++wrong;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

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
    Url c = *Url::parse("https://other:8443/y");
    c = b;
    EXPECT_EQ(c.text(), "http://h/x?q=1");
    EXPECT_TRUE(c.same_origin(a));
    Url d = std::move(c);
    EXPECT_EQ(d.text(), "http://h/x?q=1");
    EXPECT_EQ(d.port_or_default(), 80);
    EXPECT_EQ(d.join("z")->text(), "http://h/z");
}

}  // namespace
}  // namespace ferndocket
