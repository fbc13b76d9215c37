// Integration tests of the OpenProject stand-in, through StandinProcess and libcurl.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <regex.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/standin_process.hpp"
#include "tests/common/test_certificate.hpp"

namespace ferndocket::test {
namespace {

struct Answer {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(const std::string& name) const {
        for (const auto& [key, value] : headers) {
            if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
        }
        return std::nullopt;
    }
};

struct Fetch {
    std::optional<std::string> credentials = "apikey:secret";
    std::optional<std::string> proxy;
    std::optional<std::string> ca_file;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<Answer*>(out)->body.append(data, size * count);
    return size * count;
}

std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* out) {
    auto* answer = static_cast<Answer*>(out);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        answer->headers.clear();  // a new response (after 100 Continue or a tunnel's 200)
    } else if (const auto colon = line.find(':'); colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        answer->headers.emplace_back(line.substr(0, colon), value);
    }
    return size * count;
}

Answer get(const std::string& url, const Fetch& fetch = {}) {
    Answer answer;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, fetch.proxy ? fetch.proxy->c_str() : "");
    if (!fetch.proxy) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (fetch.credentials) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(curl, CURLOPT_USERPWD, fetch.credentials->c_str());
    }
    if (fetch.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, fetch.ca_file->c_str());
    answer.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_easy_cleanup(curl);
    return answer;
}

rapidjson::Document parse(const std::string& body) {
    rapidjson::Document document;
    document.Parse(body.data(), body.size());
    if (document.HasParseError()) throw std::runtime_error("not JSON: " + body);
    return document;
}

std::string text(const rapidjson::Value& value, const char* key) {
    const auto it = value.FindMember(key);
    return it != value.MemberEnd() && it->value.IsString() ? it->value.GetString() : "<none>";
}

std::string href(const rapidjson::Value& object, const char* link) {
    const auto& links = object["_links"];
    if (!links.HasMember(link) || !links[link]["href"].IsString()) return "<none>";
    return links[link]["href"].GetString();
}

std::string filters_for(const char* first, const char* last) {
    return "%5B%7B%22spent_on%22%3A%7B%22operator%22%3A%22%3C%3Ed%22%2C%22values%22%3A%5B%22" +
           std::string{first} + "%22%2C%22" + last + "%22%5D%7D%7D%5D";
}

// A client on a plain socket, to see exactly which bytes of an answer arrive, if any.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            const std::string why = std::strerror(errno);
            if (fd_ >= 0) ::close(fd_);
            throw std::runtime_error("cannot connect to the stand-in: " + why);
        }
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Sends a complete, authorised request that asks the server to close after its answer.
    void request(const std::string& path) const {
        const std::string text = "GET " + path +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Authorization: Basic YXBpa2V5OnNlY3JldA==\r\n"
                                 "Connection: close\r\n\r\n";
        if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(text.size())) {
            throw std::runtime_error(std::string{"cannot send a request: "} + std::strerror(errno));
        }
    }

    // True when a byte or the end of the stream arrives within `wait`.
    [[nodiscard]] bool stirs_within(std::chrono::milliseconds wait) const {
        pollfd polled{fd_, POLLIN, 0};
        return ::poll(&polled, 1, static_cast<int>(wait.count())) > 0;
    }

    // Everything up to the server's close; nullopt when it has not closed within `limit`.
    std::optional<std::string> read_to_end(std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string text;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !stirs_within(left)) return std::nullopt;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n == 0) return text;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                throw std::runtime_error(std::string{"connection failed instead of closing: "} +
                                         std::strerror(errno));
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // At least `count` bytes, or what arrived before the server closed or `limit` passed.
    std::string read_at_least(std::size_t count, std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string text;
        while (text.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !stirs_within(left)) break;
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// What became of a request just sent: "held" once the stand-in holds one more connection than
// `held_before` and nothing arrived, else the status code of the answer, or "closed" for none.
std::string outcome(const StandinProcess& standin, const RawClient& client,
                    std::size_t held_before) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (client.stirs_within(std::chrono::milliseconds(10))) {
            const auto answer = client.read_to_end(std::chrono::seconds(10));
            if (!answer) return "unfinished answer";
            if (answer->empty()) return "closed";
            return answer->substr(9, 3);  // "HTTP/1.1 200 OK"
        }
        if (standin.held_connections() > held_before) return "held";
    }
    return "neither answered nor held";
}

constexpr const char* kHalJson = "application/hal+json; charset=utf-8";

TEST(StandinTest, PrintsItsPortAndServesUnderThePrefix) {
    StandinProcess plain({"--generate", "3:2"});
    EXPECT_GT(plain.port(), 0);
    EXPECT_EQ(plain.base_url(), "http://127.0.0.1:" + std::to_string(plain.port()) + "/");

    StandinProcess prefixed({"--generate", "3:2", "--prefix", "pm/"});
    ASSERT_EQ(prefixed.base_url(), "http://127.0.0.1:" + std::to_string(prefixed.port()) + "/pm/");
    const Answer page = get(prefixed.base_url() + "api/v3/time_entries");
    ASSERT_EQ(page.status, 200) << page.body;
    const auto document = parse(page.body);
    const auto& entry = document["_embedded"]["elements"][0];
    const std::string work_package = href(entry, "workPackage");
    EXPECT_EQ(work_package.rfind("/pm/api/v3/work_packages/", 0), 0u) << work_package;
    EXPECT_EQ(href(document, "self").rfind("/pm/api/v3/time_entries?", 0), 0u);

    const Answer package = get(prefixed.origin() + work_package);
    EXPECT_EQ(package.status, 200);
    EXPECT_EQ(package.header("Content-Type"), kHalJson);
    // Without the prefix the API is not there.
    EXPECT_EQ(get(prefixed.origin() + "/api/v3/time_entries").status, 404);
}

TEST(StandinTest, PagesByOffsetAndPageSize) {
    StandinProcess standin({"--generate", "45:10", "--page-size", "20"});
    struct Case {
        std::string query;
        std::uint64_t offset, page_size, count;
        std::uint64_t first_id;
        bool has_next, has_previous;
    };
    const std::vector<Case> cases = {
        {"", 1, 20, 20, 1, true, false},
        {"?offset=2", 2, 20, 20, 21, true, true},
        {"?offset=3", 3, 20, 5, 41, false, true},
        {"?offset=4", 4, 20, 0, 0, false, true},
        {"?offset=2&pageSize=7", 2, 7, 7, 8, true, true},
        {"?pageSize=45", 1, 45, 45, 1, false, false},
        {"?pageSize=0", 1, 0, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Answer answer = get(standin.base_url() + "api/v3/time_entries" + c.query);
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.header("Content-Type"), kHalJson);
        const auto document = parse(answer.body);
        EXPECT_EQ(text(document, "_type"), "Collection");
        EXPECT_EQ(document["total"].GetUint64(), 45u);
        EXPECT_EQ(document["offset"].GetUint64(), c.offset);
        EXPECT_EQ(document["pageSize"].GetUint64(), c.page_size);
        EXPECT_EQ(document["count"].GetUint64(), c.count);
        const auto& elements = document["_embedded"]["elements"];
        ASSERT_EQ(elements.Size(), c.count);
        for (rapidjson::SizeType i = 0; i < elements.Size(); ++i) {
            EXPECT_EQ(elements[i]["id"].GetUint64(), c.first_id + i);  // ascending, no gaps
        }
        EXPECT_EQ(document["_links"].HasMember("nextByOffset"), c.has_next);
        EXPECT_EQ(document["_links"].HasMember("previousByOffset"), c.has_previous);
        EXPECT_TRUE(document["_links"]["jumpTo"]["templated"].GetBool());
    }
}

TEST(StandinTest, FiltersBySpentOnInclusively) {
    StandinProcess standin({"--generate", "300:20", "--from", "2024-03-01", "--to", "2024-03-31"});
    const Answer all = get(standin.base_url() + "api/v3/time_entries?pageSize=1000");
    ASSERT_EQ(all.status, 200);
    std::uint64_t expected = 0;
    const auto everything = parse(all.body);
    for (const auto& entry : everything["_embedded"]["elements"].GetArray()) {
        const std::string day = text(entry, "spentOn");
        ASSERT_GE(day, "2024-03-01");
        ASSERT_LE(day, "2024-03-31");
        if (day >= "2024-03-10" && day <= "2024-03-12") ++expected;
    }
    ASSERT_GT(expected, 0u);

    const Answer filtered =
        get(standin.base_url() + "api/v3/time_entries?offset=1&pageSize=1000&filters=" +
            filters_for("2024-03-10", "2024-03-12"));
    ASSERT_EQ(filtered.status, 200) << filtered.body;
    const auto document = parse(filtered.body);
    EXPECT_EQ(document["total"].GetUint64(), expected);
    for (const auto& entry : document["_embedded"]["elements"].GetArray()) {
        const std::string day = text(entry, "spentOn");
        EXPECT_TRUE(day >= "2024-03-10" && day <= "2024-03-12") << day;
    }
    // The received filter is carried into the links.
    EXPECT_NE(href(document, "self").find(filters_for("2024-03-10", "2024-03-12")),
              std::string::npos);

    const Answer outside = get(standin.base_url() + "api/v3/time_entries?filters=" +
                               filters_for("2025-01-01", "2025-12-31"));
    EXPECT_EQ(parse(outside.body)["total"].GetUint64(), 0u);
}

TEST(StandinTest, AnswersBadQueriesWithAnInvalidQueryError) {
    StandinProcess standin({"--generate", "5:2"});
    std::string deep_nesting = "filters=";  // within the 16 KiB of a request line
    for (int i = 0; i < 5000; ++i) deep_nesting += "%5B";
    const std::vector<std::string> queries = {
        "filters=%5B%7B", "filters=%7B%7D", "filters=" + filters_for("2024-13-01", "2024-12-31"),
        "offset=0",       "offset=x",       "pageSize=-1",
        deep_nesting};
    for (const std::string& query : queries) {
        SCOPED_TRACE(query.substr(0, 40));
        const Answer answer = get(standin.base_url() + "api/v3/time_entries?" + query);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.header("Content-Type"), kHalJson);
        const auto document = parse(answer.body);
        EXPECT_EQ(text(document, "_type"), "Error");
        EXPECT_EQ(text(document, "errorIdentifier"),
                  "urn:openproject-org:api:v3:errors:InvalidQuery");
    }
    // Filters on other fields are ignored.
    const Answer other =
        get(standin.base_url() +
            "api/v3/time_entries?filters=%5B%7B%22user_id%22%3A%7B%22operator%22%3A"
            "%22%3D%22%2C%22values%22%3A%5B%221%22%5D%7D%7D%5D");
    ASSERT_EQ(other.status, 200);
    EXPECT_EQ(parse(other.body)["total"].GetUint64(), 5u);
}

TEST(StandinTest, ReportsOverriddenPagingNumbers) {
    StandinProcess standin(
        {"--generate", "5:2", "--report-total", "1000", "--report-page-size", "0"});
    const auto document = parse(get(standin.base_url() + "api/v3/time_entries").body);
    EXPECT_EQ(document["total"].GetUint64(), 1000u);
    EXPECT_EQ(document["pageSize"].GetUint64(), 0u);
    EXPECT_EQ(document["count"].GetUint64(), 5u);
    EXPECT_EQ(document["_embedded"]["elements"].Size(), 5u);
}

TEST(StandinTest, RefusesWrongCredentialsWithAnOpenProjectError) {
    StandinProcess standin({"--generate", "3:2", "--api-key", "k3y"});
    struct Case {
        std::optional<std::string> credentials;
        long status;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 401},  {"apikey:secret", 401}, {"admin:k3y", 401},
        {"apikey:k3y ", 401}, {"apikey:k3y", 200},
    };
    for (const std::string path :
         {"api/v3/time_entries", "api/v3/work_packages/1001", "api/v3/work_packages/99999"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(path + " " + c.credentials.value_or("<none>"));
            const Answer answer =
                get(standin.base_url() + path, Fetch{c.credentials, std::nullopt, std::nullopt});
            const long expected = c.status == 200 && path.ends_with("99999") ? 404 : c.status;
            ASSERT_EQ(answer.status, expected);
            EXPECT_EQ(answer.header("Content-Type"), kHalJson);
            if (expected == 401) {
                EXPECT_EQ(answer.header("WWW-Authenticate"), "Basic realm=\"OpenProject API\"");
                EXPECT_EQ(answer.body,
                          "{\"_type\":\"Error\",\"errorIdentifier\":\"urn:openproject-org:api:v3:"
                          "errors:Unauthenticated\",\"message\":\"You did not provide the correct "
                          "credentials.\"}");
            } else if (expected == 404) {
                EXPECT_EQ(text(parse(answer.body), "errorIdentifier"),
                          "urn:openproject-org:api:v3:errors:NotFound");
            }
        }
    }
}

TEST(StandinTest, InjectsEachKindOfFault) {
    StandinProcess standin({"--generate", "3:2", "--fault", "work_packages/1002$:status=503"});
    const std::string url = standin.base_url() + "api/v3/work_packages/1001";
    const Answer normal = get(url);
    ASSERT_EQ(normal.status, 200);
    ASSERT_GT(normal.body.size(), 100u);

    // The fault from the command line.
    const Answer unavailable = get(standin.base_url() + "api/v3/work_packages/1002");
    EXPECT_EQ(unavailable.status, 503);
    EXPECT_EQ(unavailable.header("Content-Type"), kHalJson);

    struct Case {
        std::string spec;
        CURLcode code;
        long status;
        std::optional<std::string> content_type;
        std::optional<std::string> body;  // nullopt: the normal body
    };
    const std::vector<Case> cases = {
        {"status=201", CURLE_OK, 201, kHalJson, std::nullopt},
        {"content-type=Application/HAL+JSON", CURLE_OK, 200, "Application/HAL+JSON", std::nullopt},
        {"content-type=", CURLE_OK, 200, "", std::nullopt},
        {"no-content-type", CURLE_OK, 200, std::nullopt, std::nullopt},
        {"status=500,body={\"a\": [1, 2]}, tail", CURLE_OK, 500, kHalJson, "{\"a\": [1, 2]}, tail"},
        {"body=", CURLE_OK, 200, kHalJson, ""},
        {"truncate", CURLE_PARTIAL_FILE, 200, kHalJson,
         normal.body.substr(0, normal.body.size() / 2)},
        {"drop", CURLE_GOT_NOTHING, 0, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        standin.clear_faults();
        standin.add_fault("work_packages/100[1]:" + c.spec);
        const Answer answer = get(url);
        EXPECT_EQ(answer.code, c.code);
        EXPECT_EQ(answer.status, c.status);
        if (c.status != 0) {
            EXPECT_EQ(answer.header("Content-Type"), c.content_type);
        }
        EXPECT_EQ(answer.body, c.body.value_or(normal.body));
    }
    standin.clear_faults();
    EXPECT_EQ(get(url).body, normal.body);
    // Other paths are untouched by a fault for this one.
    standin.add_fault("work_packages/1001:drop");
    EXPECT_EQ(get(standin.base_url() + "api/v3/time_entries").status, 200);
}

// Each shape fills the whole size with its smallest pieces; the JSON ones are collections
// whose elements hold the pieces, the others are one byte over and over.
TEST(StandinTest, ServesDenseBodiesOfEachShape) {
    StandinProcess standin({"--generate", "1:1"});
    const std::string url = standin.base_url() + "api/v3/time_entries";
    struct Case {
        const char* shape;
        std::string piece;  // of the elements, what comes again and again
        rapidjson::Type first;
    };
    const Case cases[] = {
        {"numbers", "0,", rapidjson::kNumberType},
        {"strings", R"("",)", rapidjson::kStringType},
        {"arrays", "[],", rapidjson::kArrayType},
        {"objects", "{},", rapidjson::kObjectType},
        {"nulls", "null,", rapidjson::kNullType},
        {"string", "x", rapidjson::kStringType},
        {"keys", R"("":0,)", rapidjson::kObjectType},
        {"nesting", std::string(124, '[') + std::string(124, ']') + ",", rapidjson::kArrayType},
    };
    constexpr size_t size = 4096;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        standin.clear_faults();
        standin.add_fault("time_entries:dense=" + std::string(c.shape) + ",dense-bytes=4096");
        const Answer answer = get(url);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.header("Content-Type"), kHalJson);
        EXPECT_EQ(answer.body.size(), size);
        const rapidjson::Document document = parse(answer.body);
        const auto& elements = document["_embedded"]["elements"];
        ASSERT_GE(elements.Size(), 1u);
        EXPECT_EQ(elements[0].GetType(), c.first);
        // The pieces, less the frame, fill it to within one piece.
        size_t pieces = 0;
        for (size_t at = answer.body.find(c.piece); at != std::string::npos;
             at = answer.body.find(c.piece, at + c.piece.size())) {
            ++pieces;
        }
        EXPECT_GT((pieces + 1) * c.piece.size() + 120, size);
    }
    for (const auto& [shape, byte] :
         {std::pair{"controls", '\x01'}, std::pair{"malformed", '\xFF'}}) {
        standin.clear_faults();
        standin.add_fault("time_entries:status=500,dense=" + std::string(shape));
        const Answer answer = get(url);
        EXPECT_EQ(answer.status, 500);
        EXPECT_EQ(answer.body, std::string(63 << 20, byte)) << shape;
    }
}

TEST(StandinTest, LimitsFaultsByTimesAndRate) {
    StandinProcess standin({"--generate", "3:2"});
    const std::string url = standin.base_url() + "api/v3/time_entries";
    auto statuses = [&](int count) {
        std::vector<long> seen;
        for (int i = 0; i < count; ++i) seen.push_back(get(url).status);
        return seen;
    };
    standin.add_fault("time_entries:status=500,times=2");
    EXPECT_EQ(statuses(4), (std::vector<long>{500, 500, 200, 200}));

    standin.clear_faults();
    standin.add_fault("time_entries:status=500,rate=0");
    EXPECT_EQ(statuses(3), (std::vector<long>{200, 200, 200}));

    standin.clear_faults();
    standin.add_fault("time_entries:status=500,rate=0.5");
    const std::vector<long> mixed = statuses(40);
    const auto failures = std::count(mixed.begin(), mixed.end(), 500);
    EXPECT_GT(failures, 5);
    EXPECT_LT(failures, 35);
}

TEST(StandinTest, DelaysAnAnswer) {
    StandinProcess standin({"--generate", "1:1", "--fault", "time_entries:delay-ms=300"});
    const auto start = std::chrono::steady_clock::now();
    const Answer answer = get(standin.base_url() + "api/v3/time_entries");
    EXPECT_EQ(answer.status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST(StandinTest, RefusesMalformedFaults) {
    StandinProcess standin;
    for (const char* spec :
         {"no colon at all", "x:status=99", "x:status=abc", "x:rate=2", "x:rate=0,5",
          "x:frobnicate", "(:drop", "x:stall=1", "x:endless=1", "x:huge=2",
          "x:dense=numbers,body=x", "x:dense=circles", "x:dense-bytes=9",
          "x:dense=numbers,dense-bytes=9"}) {
        SCOPED_TRACE(spec);
        EXPECT_THROW(standin.add_fault(spec), std::runtime_error);
        EXPECT_THROW(StandinProcess({"--fault", spec}), std::runtime_error);
    }
}

TEST(StandinTest, LogsRequestsWithTheirRequestLine) {
    StandinProcess standin({"--generate", "3:2"});
    const std::string origin = standin.origin();
    ASSERT_EQ(get(origin + "/api/v3/time_entries?offset=1&filters=%5B%5D").status, 200);
    const Answer proxied =
        get(origin + "/api/v3/work_packages/1001", Fetch{"apikey:secret", origin, std::nullopt});
    ASSERT_EQ(proxied.status, 200);

    const std::vector<StandinRequest> requests = standin.requests();
    ASSERT_EQ(requests.size(), 2u);  // control requests are not logged
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/v3/time_entries?offset=1&filters=%5B%5D");
    EXPECT_EQ(requests[0].path, "/api/v3/time_entries");
    EXPECT_EQ(requests[0].query, "offset=1&filters=%5B%5D");
    EXPECT_FALSE(requests[0].proxied);
    EXPECT_EQ(requests[0].header("authorization"), "Basic YXBpa2V5OnNlY3JldA==");

    EXPECT_EQ(requests[1].target, origin + "/api/v3/work_packages/1001");
    EXPECT_EQ(requests[1].path, "/api/v3/work_packages/1001");
    EXPECT_TRUE(requests[1].proxied);

    standin.clear_requests();
    EXPECT_TRUE(standin.requests().empty());
}

TEST(StandinTest, ServesHttpsAndTunnelsToIt) {
    const TestCertificate certificate;
    StandinProcess secure({"--generate", "3:2", "--tls-cert", certificate.certificate_file(),
                           "--tls-key", certificate.key_file()});
    ASSERT_EQ(secure.base_url().rfind("https://127.0.0.1:", 0), 0u);
    Fetch verified;
    verified.ca_file = certificate.certificate_file();
    const Answer direct = get(secure.base_url() + "api/v3/work_packages/1001", verified);
    EXPECT_EQ(direct.code, CURLE_OK) << curl_easy_strerror(direct.code);
    EXPECT_EQ(direct.status, 200);
    EXPECT_EQ(secure.requests().size(), 1u);

    // An HTTP stand-in as the proxy: CONNECT opens a tunnel to the HTTPS one.
    StandinProcess proxy;
    verified.proxy = proxy.origin();
    const Answer tunnelled = get(secure.base_url() + "api/v3/work_packages/1002", verified);
    EXPECT_EQ(tunnelled.status, 200) << curl_easy_strerror(tunnelled.code);
    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "CONNECT");
    EXPECT_EQ(seen[0].target, "127.0.0.1:" + std::to_string(secure.port()));
    EXPECT_TRUE(seen[0].proxied);
}

class FixtureFile {
public:
    explicit FixtureFile(const std::string& content) {
        path_ = std::filesystem::temp_directory_path() /
                ("standin-fixture-" + std::to_string(::getpid()) + "-" +
                 std::to_string(counter_++) + ".json");
        std::ofstream(path_) << content;
    }
    ~FixtureFile() { std::filesystem::remove(path_); }
    [[nodiscard]] std::string path() const { return path_.string(); }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

TEST(StandinTest, ServesAFixtureAsGiven) {
    const FixtureFile fixture(R"({
      "time_entries": [
        {"id": 9, "spentOn": "2024-02-01", "hours": "PT1H", "_links": {"workPackage": {"href": "/api/v3/work_packages/7"}}},
        {"id": 2, "spentOn": "2024-01-15", "hours": "bogus", "extra": [1.5, null, "ä"]}
      ],
      "work_packages": [
        {"id": 7, "subject": "Grünpflege", "_links": {"self": {"href": "/api/v3/work_packages/7"}, "other": {"href": "https://example.invalid/api/v3/x"}}}
      ]
    })");
    StandinProcess standin({"--fixture", fixture.path(), "--prefix", "/pm"});
    const auto page = parse(get(standin.base_url() + "api/v3/time_entries").body);
    const auto& elements = page["_embedded"]["elements"];
    ASSERT_EQ(elements.Size(), 2u);
    EXPECT_EQ(elements[0]["id"].GetUint64(), 2u);  // ordered by id
    EXPECT_EQ(text(elements[0], "hours"), "bogus");
    EXPECT_EQ(elements[0]["extra"][0].GetDouble(), 1.5);
    EXPECT_EQ(href(elements[1], "workPackage"), "/pm/api/v3/work_packages/7");

    const Answer package = get(standin.base_url() + "api/v3/work_packages/7");
    EXPECT_EQ(
        package.body,
        R"({"id":7,"subject":"Grünpflege","_links":{"self":{"href":"/pm/api/v3/work_packages/7"},)"
        R"("other":{"href":"https://example.invalid/api/v3/x"}}})");
}

TEST(StandinTest, FailsToStartOnBadInput) {
    const FixtureFile not_json("{\"time_entries\": [");
    const FixtureFile package_without_id(R"({"work_packages": [{"subject": "x"}]})");
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"--fixture", not_json.path()}, "exited with status 1"},
        {{"--fixture", package_without_id.path()}, "exited with status 1"},
        {{"--fixture", "/nonexistent/fixture.json"}, "exited with status 1"},
        {{"--generate", "10"}, "exited with status 2"},
        {{"--frobnicate"}, "exited with status 2"},
        {{"--from", "2024-02-30"}, "exited with status 2"},
        {{"--tls-cert", "/nonexistent.pem", "--tls-key", "/nonexistent.pem"},
         "exited with status 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        try {
            StandinProcess standin(c.arguments);
            ADD_FAILURE() << "started";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string{error.what()}.find(c.expected), std::string::npos)
                << error.what();
        }
    }
}

TEST(StandinTest, StopsCleanlyOnSigtermEvenWithAnAnswerPendingOrHeld) {
    for (const char* fault : {"time_entries:delay-ms=60000", "time_entries:stall"}) {
        SCOPED_TRACE(fault);
        StandinProcess standin({"--generate", "3:2", "--fault", fault});
        Answer answer;
        std::thread client([&] { answer = get(standin.base_url() + "api/v3/time_entries"); });
        while (standin.requests().empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(standin.stop(), 0);
        // Well below the SIGKILL grace of five seconds: the pending answer did not hold it up.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        client.join();
        // The connection closes without an answer.
        EXPECT_EQ(answer.code, CURLE_GOT_NOTHING) << curl_easy_strerror(answer.code);
        EXPECT_EQ(answer.body, "");
    }
}

TEST(StandinTest, StallsTheRequestsItAppliesToUntilTheFaultsAreCleared) {
    StandinProcess standin({"--generate", "3:2"});
    struct Case {
        std::vector<std::string> faults;
        std::vector<std::string> outcomes;  // of consecutive requests for time_entries
    };
    const std::vector<Case> cases = {
        {{"time_entries:stall"}, {"held", "held", "held"}},
        {{"time_entries:stall,times=2"}, {"held", "held", "200", "200"}},
        {{"time_entries:stall,rate=0"}, {"200", "200"}},
        {{"^/api/v3/time_entries$:stall,rate=1"}, {"held"}},
        {{"work_packages:stall"}, {"200"}},
        // A stall wins over every other fault that applies, earlier or later.
        {{"time_entries:stall", "time_entries:status=503,body=x"}, {"held"}},
        {{"time_entries:drop", "time_entries:stall,times=1"}, {"held", "closed"}},
        {{"time_entries:delay-ms=60000", "time_entries:stall"}, {"held"}},
        {{"time_entries:stall,times=1", "time_entries:status=503"}, {"held", "503"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults.front() + " ... " + c.faults.back());
        standin.clear_faults();
        standin.clear_requests();
        for (const std::string& fault : c.faults) standin.add_fault(fault);

        std::vector<std::unique_ptr<RawClient>> held;
        std::vector<std::string> seen;
        for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
            auto client = std::make_unique<RawClient>(standin.port());
            client->request("/api/v3/time_entries");
            seen.push_back(outcome(standin, *client, held.size()));
            if (seen.back() == "held") held.push_back(std::move(client));
        }
        EXPECT_EQ(seen, c.outcomes);
        EXPECT_EQ(standin.held_connections(), held.size());
        EXPECT_EQ(standin.requests().size(), c.outcomes.size());  // held ones are logged too

        // Adding a fault lets none of them go.
        standin.add_fault("time_entries:status=500");
        if (!held.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (const auto& client : held) EXPECT_FALSE(client->stirs_within({}));
        EXPECT_EQ(standin.held_connections(), held.size());

        // Clearing the faults closes every held connection without a byte of answer.
        standin.clear_faults();
        for (const auto& client : held) {
            EXPECT_EQ(client->read_to_end(std::chrono::seconds(5)), std::optional<std::string>{""});
        }
        EXPECT_TRUE(
            eventually([&] { return standin.held_connections() == 0; }, std::chrono::seconds(5)));
        // And the stand-in answers as before.
        RawClient after(standin.port());
        after.request("/api/v3/time_entries");
        EXPECT_EQ(outcome(standin, after, 0), "200");
    }
}

TEST(StandinTest, SendsABodyWithoutEndUntilTheClientCloses) {
    StandinProcess standin({"--generate", "3:2"});
    struct Case {
        std::vector<std::string> faults;
        std::string head_start;
        std::string framing;     // a line of the head
        std::string body_start;  // right after the head
    };
    const std::string ok_hal = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string{kHalJson} + "\r\n";
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    const std::string terabyte = "Content-Length: 1099511627776\r\n";
    const std::vector<Case> cases = {
        {{"time_entries:endless"}, ok_hal, chunked, "10000\r\n[    "},
        {{"time_entries:huge"}, ok_hal, terabyte, "[    "},
        {{"time_entries:status=500,content-type=text/plain,endless"},
         "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\n",
         chunked,
         "10000\r\n[    "},
        // A terabyte announced wins over chunks.
        {{"time_entries:endless", "time_entries:huge,times=1"}, ok_hal, terabyte, "[    "},
    };
    constexpr std::size_t kFarBeyondAnyPage = std::size_t{8} << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults.back());
        standin.clear_faults();
        for (const std::string& fault : c.faults) standin.add_fault(fault);
        RawClient client(standin.port());
        client.request("/api/v3/time_entries");
        const std::string text = client.read_at_least(kFarBeyondAnyPage, std::chrono::seconds(10));
        ASSERT_GE(text.size(), kFarBeyondAnyPage);
        const std::size_t head_end = text.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos);
        const std::string head = text.substr(0, head_end + 2);
        EXPECT_TRUE(head.starts_with(c.head_start)) << head;
        EXPECT_NE(head.find("\r\n" + c.framing), std::string::npos) << head;
        EXPECT_TRUE(text.substr(head_end + 4).starts_with(c.body_start));
        EXPECT_EQ(standin.streaming_connections(), 1u);

        client.close();
        EXPECT_TRUE(eventually([&] { return standin.streaming_connections() == 0; },
                               std::chrono::seconds(5)));
    }
    // And the stand-in answers as before.
    standin.clear_faults();
    RawClient after(standin.port());
    after.request("/api/v3/time_entries");
    EXPECT_EQ(outcome(standin, after, 0), "200");
}

TEST(StandinTest, EndsAHoldWhenTheClientCloses) {
    StandinProcess standin({"--generate", "3:2", "--fault", "time_entries:stall"});
    RawClient leaving(standin.port());
    RawClient staying(standin.port());
    leaving.request("/api/v3/time_entries");
    staying.request("/api/v3/time_entries");
    ASSERT_TRUE(
        eventually([&] { return standin.held_connections() == 2; }, std::chrono::seconds(10)));

    leaving.close();
    EXPECT_TRUE(
        eventually([&] { return standin.held_connections() == 1; }, std::chrono::seconds(5)));
    EXPECT_FALSE(staying.stirs_within({}));
    standin.clear_faults();
    EXPECT_EQ(staying.read_to_end(std::chrono::seconds(5)), std::optional<std::string>{""});
}

TEST(StandinTest, HoldsHundredsOfStalledConnectionsAndReleasesThemAllAtOnce) {
    StandinProcess standin({"--generate", "3:2", "--fault", "time_entries:stall"});
    constexpr std::size_t kCount = 300;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::size_t i = 0; i < kCount; ++i) {
        clients.push_back(std::make_unique<RawClient>(standin.port()));
        clients.back()->request("/api/v3/time_entries");
    }
    ASSERT_TRUE(
        eventually([&] { return standin.held_connections() == kCount; }, std::chrono::seconds(30)))
        << standin.held_connections();
    // Meanwhile other requests are answered.
    EXPECT_EQ(get(standin.base_url() + "api/v3/work_packages/1001").status, 200);
    std::size_t stirred = 0;
    for (const auto& client : clients) stirred += client->stirs_within({}) ? 1 : 0;
    EXPECT_EQ(stirred, 0u);

    standin.clear_faults();
    std::size_t closed_empty = 0;
    for (const auto& client : clients) {
        closed_empty += client->read_to_end(std::chrono::seconds(10)) == "" ? 1 : 0;
    }
    EXPECT_EQ(closed_empty, kCount);
    EXPECT_TRUE(
        eventually([&] { return standin.held_connections() == 0; }, std::chrono::seconds(5)));
}

TEST(StandinTest, StallsOverHttpsToo) {
    const TestCertificate certificate;
    StandinProcess secure({"--generate", "3:2", "--tls-cert", certificate.certificate_file(),
                           "--tls-key", certificate.key_file(), "--fault", "time_entries:stall"});
    Fetch verified;
    verified.ca_file = certificate.certificate_file();
    Answer answer;
    std::thread client([&] { answer = get(secure.base_url() + "api/v3/time_entries", verified); });
    const bool held =
        eventually([&] { return secure.held_connections() == 1; }, std::chrono::seconds(10));
    secure.clear_faults();
    client.join();
    EXPECT_TRUE(held);
    EXPECT_NE(answer.code, CURLE_OK);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.body, "");
}

bool matches(const std::string& text, const char* pattern) {
    regex_t compiled;
    if (regcomp(&compiled, pattern, REG_EXTENDED | REG_NOSUB) != 0) {
        throw std::runtime_error(std::string{"bad pattern "} + pattern);
    }
    const bool found = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&compiled);
    return found;
}

std::uint64_t duration_seconds(const std::string& text) {
    std::uint64_t seconds = 0;
    std::uint64_t number = 0;
    for (const char c : text.substr(2)) {
        if (c >= '0' && c <= '9') {
            number = number * 10 + static_cast<std::uint64_t>(c - '0');
        } else {
            seconds += number * (c == 'H' ? 3600 : c == 'M' ? 60 : 1);
            number = 0;
        }
    }
    return seconds;
}

std::uint64_t money_cents(const std::string& text) {
    std::uint64_t cents = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') cents = cents * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return cents;
}

TEST(StandinTest, GeneratesTheSameRealisticDataForASeed) {
    const std::vector<std::string> arguments = {"--generate", "600:200",    "--seed", "7",
                                                "--from",     "2024-10-01", "--to",   "2024-12-31"};
    StandinProcess first(arguments);
    StandinProcess second(arguments);
    auto with_seed_8 = arguments;
    with_seed_8[3] = "8";
    StandinProcess other(with_seed_8);

    const std::string query = "api/v3/time_entries?pageSize=1000";
    const Answer page = get(first.base_url() + query);
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.body, get(second.base_url() + query).body);
    EXPECT_NE(page.body, get(other.base_url() + query).body);

    const auto document = parse(page.body);
    ASSERT_EQ(document["total"].GetUint64(), 600u);
    std::map<std::string, std::uint64_t> booked_seconds;  // work package href -> sum of hours
    for (const auto& entry : document["_embedded"]["elements"].GetArray()) {
        SCOPED_TRACE(entry["id"].GetUint64());
        EXPECT_EQ(text(entry, "_type"), "TimeEntry");
        const std::string hours = text(entry, "hours");
        EXPECT_TRUE(matches(hours, "^PT([1-9][0-9]*H)?([1-9][0-9]?M)?([1-9][0-9]?S)?$") &&
                    hours != "PT")
            << hours;
        const std::string day = text(entry, "spentOn");
        EXPECT_TRUE(day >= "2024-10-01" && day <= "2024-12-31") << day;
        for (const char* key : {"createdAt", "updatedAt"}) {
            EXPECT_TRUE(matches(text(entry, key),
                                "^20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]"
                                "\\.[0-9]{3}Z$"))
                << text(entry, key);
        }
        EXPECT_GE(text(entry, "updatedAt"), text(entry, "createdAt"));
        EXPECT_TRUE(entry["startTime"].IsNull());
        EXPECT_TRUE(entry["comment"].IsObject());
        for (const char* link : {"project", "workPackage", "user", "activity"}) {
            EXPECT_TRUE(entry["_links"][link]["title"].IsString()) << link;
        }
        booked_seconds[href(entry, "workPackage")] += duration_seconds(hours);
    }

    std::map<std::string, int> kinds;
    for (int id = 1001; id <= 1200; ++id) {
        SCOPED_TRACE(id);
        const std::string path = "/api/v3/work_packages/" + std::to_string(id);
        const Answer answer = get(first.origin() + path);
        ASSERT_EQ(answer.status, 200);
        const auto package = parse(answer.body);
        EXPECT_EQ(text(package, "_type"), "WorkPackage");
        EXPECT_EQ(package["id"].GetInt(), id);
        EXPECT_EQ(text(package["description"], "format"), "markdown");
        EXPECT_TRUE(package["customField1"].IsString());
        EXPECT_TRUE(package["_links"]["responsible"]["href"].IsNull());
        for (const char* key : {"laborCosts", "materialCosts", "overallCosts"}) {
            EXPECT_TRUE(
                matches(text(package, key), "^(0|[1-9][0-9]{0,2}(\\.[0-9]{3})*),[0-9]{2} EUR$"))
                << text(package, key);
        }
        EXPECT_EQ(
            money_cents(text(package, "overallCosts")),
            money_cents(text(package, "laborCosts")) + money_cents(text(package, "materialCosts")));
        EXPECT_EQ(duration_seconds(text(package, "spentTime")), booked_seconds[path]);

        const auto& links = package["_links"];
        if (!links.HasMember("customField4")) {
            ++kinds["none"];
            continue;
        }
        const std::string title = links["customField4"]["title"].GetString();
        EXPECT_TRUE(
            matches(links["customField4"]["href"].GetString(), "^/api/v3/custom_options/[0-9]+$"));
        if (matches(title, "^67510\\.51000/[0-9]+ [^ ]")) {
            ++kinds["main"];
        } else if (title == "67510.51000 Winterdienst") {
            ++kinds["winter"];
        } else if (title == "intern Interne Arbeiten") {
            ++kinds["internal"];
        } else if (matches(title, "^[0-9]{5}\\.[0-9]{5}/[0-9]+ [^ ]")) {
            ++kinds["other"];
        } else {
            ADD_FAILURE() << "unexpected reference " << title;
        }
    }
    for (const char* kind : {"main", "winter", "internal", "other", "none"}) {
        EXPECT_GT(kinds[kind], 0) << kind;
    }
    EXPECT_GT(kinds["main"], kinds["other"]);
}

}  // namespace
}  // namespace ferndocket::test
