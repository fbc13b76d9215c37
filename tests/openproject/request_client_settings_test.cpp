/*
 * Tests the helpers behind reading response text and choosing proxies. content_type_charset pulls
 * the charset parameter out of a Content-Type value, decode_text turns bytes in that charset into
 * UTF-8, and decode_text_beginning does the same up to a byte limit and counts the rest.
 * read_environment_proxies picks proxy URLs through a lookup function, which the test supplies as
 * a lambda over a map. Each table row states input and expected output, so a new rule gets a new
 * row.
 */
#include "openproject/charset.hpp"
#include "openproject/proxy_environment.hpp"
#include "tests/common/case_name_printer.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace ferndocket {
namespace {

using test::PrintTo;

struct CharsetParameterCase {
    const char* content_type;
    // Absent when no charset parameter is found.
    std::optional<std::string> charset;
};

// Rows show the rules: the parameter name matches case-insensitively, and quotes and whitespace
// around names, values, "=" and ";" are dropped. A ";" inside a quoted value does not split, the
// first of two charset parameters wins, and text before the first ";" is the media type, never a
// parameter.
TEST(CharsetTest, FindsCharsetParameter) {
    for (const auto& [content_type, charset] : std::vector<CharsetParameterCase>{
             {"text/plain", std::nullopt},
             {"", std::nullopt},
             {"text/html; charset=ISO-8859-1", "ISO-8859-1"},
             {"text/html;CharSet=\"utf-8\"", "utf-8"},
             {"text/html ; format=flowed ;\tcharset = latin1 ", "latin1"},
             {"text/plain; note=\"a;charset=wrong\"; charset=koi8-r", "koi8-r"},
             {"text/plain; charset=first; charset=second", "first"},
             {"charset=notaparameter", std::nullopt},
         }) {
        // Streaming the input names the failing row, since the loop has no case names.
        EXPECT_EQ(content_type_charset(content_type), charset) << content_type;
    }
}

// name becomes the test name; bytes are the raw input, charset the label to decode with, expected
// the UTF-8 result.
struct DecodeCase {
    const char* name;
    // A std::string, so rows can hold NUL bytes when built with an explicit length.
    std::string bytes;
    const char* charset;
    std::string expected;
};

class DecodeTextTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTextTest, DecodesToUtf8) {
    EXPECT_EQ(decode_text(GetParam().bytes, GetParam().charset), GetParam().expected);
}

// Three-byte UTF-8 form of the replacement character that stands in for each undecodable piece.
const std::string kReplacement = "\xEF\xBF\xBD";

// Rows show that an unknown or empty charset reads as UTF-8 and that a sequence cut off at the end
// gives one replacement. An encoded surrogate gives one replacement per byte, three here, and NUL
// bytes are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTextTest,
    testing::Values(
        DecodeCase{"Empty", "", "UTF-8", ""},
        DecodeCase{"Utf8", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80", "utf-8",
                   "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"},
        DecodeCase{"Latin1", "caf\xE9", "ISO-8859-1", "caf\xC3\xA9"},
        DecodeCase{"Windows1252Euro", "\x80", "windows-1252", "\xE2\x82\xAC"},
        DecodeCase{"Utf16LittleEndian", std::string("h\0i\0", 4), "UTF-16LE", "hi"},
        DecodeCase{"InvalidByteReplaced",
                   "a\xFF"
                   "b",
                   "UTF-8", "a" + kReplacement + "b"},
        DecodeCase{"TruncatedSequenceIsOneReplacement", "a\xE2\x82", "UTF-8", "a" + kReplacement},
        DecodeCase{"EncodedSurrogateReplaced", "\xED\xA0\x80", "UTF-8",
                   kReplacement + kReplacement + kReplacement},
        DecodeCase{"UnknownCharsetReadsAsUtf8", "\xC3\xA4\xFF", "x-no-such-charset",
                   "\xC3\xA4" + kReplacement},
        DecodeCase{"EmptyCharsetReadsAsUtf8", "\xC3\xA4", "", "\xC3\xA4"},
        DecodeCase{"NulStaysInText", std::string("a\0b", 3), "UTF-8", std::string("a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

// 100000 bytes decode to 300000, checking that the output is complete however often it grows.
TEST(DecodeTextTest, LongTextGrowsOutput) {
    // Every byte becomes three: the output buffer has to grow several times.
    const std::string bytes(100000, '\xFF');
    std::string expected;
    for (size_t i = 0; i < bytes.size(); ++i) expected += kReplacement;
    EXPECT_EQ(decode_text(bytes, "UTF-8"), expected);
}

// The beginning is cut where a character starts, also where the text is converted piece by
// piece and a character straddles two pieces; the rest is counted in bytes of the decoded text.
TEST(DecodeTextTest, BeginningIsCutAtACharacter) {
    // One row: input, charset, byte limit on the decoded text, expected beginning, and the count
    // of decoded bytes left out.
    struct Case {
        const char* name;
        std::string bytes;
        const char* charset;
        size_t limit;
        std::string text;
        size_t left_out;
    };
    const std::string euros(30000, '\x80');  // in windows-1252, each becomes three bytes
    std::string euros_text;
    for (size_t i = 0; i < euros.size(); ++i) euros_text += "\xE2\x82\xAC";
    // With limit 2, "a" plus a two-byte character keeps "a" and leaves out 2. Three invalid bytes
    // decode to 9 bytes; limit 5 keeps one replacement and leaves out 6. In NamedCharset the
    // fourth character decodes to two bytes, as in the Latin1 case, so 6 bytes with limit 4 keep
    // "caf" and leave out 3. ManyPieces decodes to 90000 bytes; 50000 / 3 gives 16666 euros, so
    // 49998 bytes are kept and 40002 left out.
    const Case cases[] = {
        {"Empty", "", "UTF-8", 4, "", 0},
        {"Shorter", "ab", "UTF-8", 4, "ab", 0},
        {"Exactly", "abcd", "UTF-8", 4, "abcd", 0},
        {"OneMore", "abcde", "UTF-8", 4, "abcd", 1},
        {"CharacterAcrossTheLimit", "a\xC3\xA4", "UTF-8", 2, "a", 2},
        {"Replacements", "\xFF\xFF\xFF", "UTF-8", 5, kReplacement, 6},
        {"NamedCharset", "caf\xE9s", "ISO-8859-1", 4, "caf", 3},
        {"ManyPieces", euros, "windows-1252", 50000, euros_text.substr(0, 49998), 40002},
        {"ManyPiecesWhole", euros, "windows-1252", 90000, euros_text, 0},
    };
    for (const Case& c : cases) {
        // Names the row in any failure reported during this iteration.
        SCOPED_TRACE(c.name);
        const TextBeginning beginning = decode_text_beginning(c.bytes, c.charset, c.limit);
        EXPECT_EQ(beginning.text, c.text);
        EXPECT_EQ(beginning.left_out, c.left_out);
    }
}

// environment maps variable names to values; expected holds the http, https and no_proxy results.
struct ProxyCase {
    const char* name;
    std::map<std::string, std::string> environment;
    EnvironmentProxies expected;
};

class EnvironmentProxiesTest : public testing::TestWithParam<ProxyCase> {};

TEST_P(EnvironmentProxiesTest, ChoosesByScheme) {
    const auto& environment = GetParam().environment;
    // The lookup returns nullopt for names not in the row, so an unset variable differs from one
    // set to "".
    const auto proxies = read_environment_proxies([&](const char* name) {
        const auto found = environment.find(name);
        return found == environment.end() ? std::nullopt : std::optional(found->second);
    });
    EXPECT_EQ(proxies.http, GetParam().expected.http);
    EXPECT_EQ(proxies.https, GetParam().expected.https);
    EXPECT_EQ(proxies.no_proxy, GetParam().expected.no_proxy);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvironmentProxiesTest,
    testing::Values(
        ProxyCase{"Nothing", {}, {}},
        ProxyCase{"HttpOnly", {{"HTTP_PROXY", "http://p:3128"}}, {.http = "http://p:3128/"}},
        ProxyCase{"LowerCase", {{"http_proxy", "http://p:1"}}, {.http = "http://p:1/"}},
        ProxyCase{"UpperCaseFirst",
                  {{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:1"}},
                  {.http = "http://upper:1/"}},
        ProxyCase{"EmptyUpperCaseFallsThrough",
                  {{"HTTP_PROXY", ""}, {"http_proxy", "http://lower:1"}},
                  {.http = "http://lower:1/"}},
        ProxyCase{"HttpsOnly", {{"https_proxy", "http://s:1"}}, {.https = "http://s:1/"}},
        ProxyCase{"AllForBoth",
                  {{"ALL_PROXY", "socks5h://a:1080"}},
                  {.http = "socks5h://a:1080/", .https = "socks5h://a:1080/"}},
        ProxyCase{"AllLowerCase",
                  {{"all_proxy", "http://a:1"}},
                  {.http = "http://a:1/", .https = "http://a:1/"}},
        ProxyCase{"SchemeProxyBeforeAll",
                  {{"HTTP_PROXY", "http://h:1"}, {"ALL_PROXY", "http://a:1"}},
                  {.http = "http://h:1/", .https = "http://a:1/"}},
        ProxyCase{"CgiSkipsUpperCaseHttpProxy",
                  {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://injected:1"}},
                  {}},
        ProxyCase{"CgiSkipsEvenWhenEmpty",
                  {{"REQUEST_METHOD", ""},
                   {"HTTP_PROXY", "http://injected:1"},
                   {"ALL_PROXY", "http://a:1"}},
                  {.http = "http://a:1/", .https = "http://a:1/"}},
        ProxyCase{"CgiKeepsLowerCaseAndHttps",
                  {{"REQUEST_METHOD", "POST"},
                   {"HTTP_PROXY", "http://injected:1"},
                   {"http_proxy", "http://lower:1"},
                   {"HTTPS_PROXY", "http://s:1"}},
                  {.http = "http://lower:1/", .https = "http://s:1/"}},
        ProxyCase{"WithoutSchemeIsHttp",
                  {{"HTTP_PROXY", "proxy.example:3128"}},
                  {.http = "http://proxy.example:3128/"}},
        ProxyCase{"UnusableFallsThrough",
                  {{"HTTP_PROXY", "ftp://p:21"}, {"ALL_PROXY", "http://a:1"}},
                  {.http = "http://a:1/", .https = "http://a:1/"}},
        ProxyCase{"NoProxyUpperFirst",
                  {{"NO_PROXY", "127.0.0.1,.example"}, {"no_proxy", "other"}},
                  {.no_proxy = "127.0.0.1,.example"}},
        ProxyCase{"NoProxyLower", {{"NO_PROXY", ""}, {"no_proxy", "*"}}, {.no_proxy = "*"}}),
    [](const auto& info) { return std::string(info.param.name); });

// proxy_for answers only for "http" and "https"; any other scheme gets no proxy.
TEST(EnvironmentProxiesTest, ProxyForScheme) {
    const EnvironmentProxies proxies{.http = "http://h/", .https = "http://s/", .no_proxy = {}};
    EXPECT_EQ(proxies.proxy_for("http"), "http://h/");
    EXPECT_EQ(proxies.proxy_for("https"), "http://s/");
    EXPECT_EQ(proxies.proxy_for("ftp"), std::nullopt);
}

}  // namespace
}  // namespace ferndocket
