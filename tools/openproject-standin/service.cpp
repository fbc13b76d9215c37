#include "service.hpp"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <variant>

#include "civil_date.hpp"
#include "text_util.hpp"

namespace ferndocket::standin {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Used for both error bodies and successful API answers, so both carry the same Content-Type.
constexpr const char* kHalJson = "application/hal+json; charset=utf-8";

// The text first goes through to_valid_utf8, and the result is handed over with an explicit
// length, so an embedded NUL does not end the string early.
void write_string(Writer& writer, std::string_view text) {
    const std::string valid = to_valid_utf8(text);
    writer.String(valid.data(), static_cast<rapidjson::SizeType>(valid.size()));
}

// Builds an OpenProject-style Error object. The identifier gets the URN prefix, so "NotFound"
// becomes "urn:openproject-org:api:v3:errors:NotFound".
HttpResponse error_answer(int status, std::string_view identifier, std::string_view message) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("_type");
    writer.String("Error");
    writer.Key("errorIdentifier");
    write_string(writer,
                 std::string{"urn:openproject-org:api:v3:errors:"} + std::string{identifier});
    writer.Key("message");
    write_string(writer, message);
    writer.EndObject();
    HttpResponse response;
    response.status = status;
    response.content_type = kHalJson;
    response.body.assign(buffer.GetString(), buffer.GetSize());
    return response;
}

HttpResponse not_found() {
    return error_answer(404, "NotFound", "The requested resource could not be found.");
}

HttpResponse invalid_query(std::string_view message) {
    return error_answer(400, "InvalidQuery", message);
}

// Used only for the control endpoints' refusals, which are plain text ending in a newline.
HttpResponse plain_answer(int status, std::string text) {
    HttpResponse response;
    response.status = status;
    response.content_type = "text/plain; charset=utf-8";
    response.body = std::move(text);
    return response;
}

// Status stays at the default 200; the control endpoints answer with this Content-Type, which has
// no charset.
HttpResponse json_answer(std::string json) {
    HttpResponse response;
    response.content_type = "application/json";
    response.body = std::move(json);
    return response;
}

// Inclusive day bounds; an absent side is open.
struct DayRange {
    std::optional<std::chrono::sys_days> first;
    std::optional<std::chrono::sys_days> last;
};

// Reads the "filters" parameter. Only spent_on is understood (operators "<>d" with two dates,
// either of which may be empty for an open side, and "=d" with one date); other filter names
// are ignored. Malformed JSON or a malformed spent_on filter is an error text.
std::variant<std::vector<DayRange>, std::string> parse_filters(const std::string& text) {
    rapidjson::Document document;
    // Iteratively: connection threads have small stacks, and the nesting is the client's choice.
    document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (document.HasParseError()) {
        return std::string{"The filters parameter is not valid JSON."};
    }
    if (!document.IsArray()) {
        return std::string{"The filters parameter must be a JSON array of filter objects."};
    }
    std::vector<DayRange> ranges;
    // Each array element is an object that maps filter names to {operator, values}; one object may
    // hold several filters.
    for (const auto& set : document.GetArray()) {
        if (!set.IsObject()) {
            return std::string{"The filters parameter must be a JSON array of filter objects."};
        }
        for (const auto& member : set.GetObject()) {
            const std::string name{member.name.GetString(), member.name.GetStringLength()};
            const auto& filter = member.value;
            if (!filter.IsObject()) {
                return "Filter " + name + " must be an object with operator and values.";
            }
            const auto op = filter.FindMember("operator");
            const auto values = filter.FindMember("values");
            if (op == filter.MemberEnd() || !op->value.IsString() || values == filter.MemberEnd() ||
                !values->value.IsArray()) {
                return "Filter " + name + " must be an object with operator and values.";
            }
            // Values are collected and type-checked before the name test, so a filter other than
            // spent_on is still refused if it has non-string values, although it is otherwise
            // ignored.
            std::vector<std::string> texts;
            for (const auto& value : values->value.GetArray()) {
                if (!value.IsString()) {
                    return "The values of filter " + name + " must be strings.";
                }
                texts.emplace_back(value.GetString(), value.GetStringLength());
            }
            if (name != "spent_on") {
                continue;
            }
            const std::string_view operation = op->value.GetString();
            auto day = [](const std::string& value) { return parse_civil_date(value); };
            // An empty text leaves that bound absent: ["2024-03-01", ""] gives first = 1 March and
            // no upper bound.
            if (operation == "<>d") {
                if (texts.size() != 2) {
                    return std::string{"Spent on: the operator <>d needs two values."};
                }
                DayRange range;
                // The assignment happens inside the condition, so the bound is set only when the
                // text is non-empty and parses.
                if (!texts[0].empty() && !(range.first = day(texts[0]))) {
                    return "Spent on: " + texts[0] + " is not a valid date.";
                }
                if (!texts[1].empty() && !(range.last = day(texts[1]))) {
                    return "Spent on: " + texts[1] + " is not a valid date.";
                }
                ranges.push_back(range);
            } else if (operation == "=d") {
                if (texts.size() != 1 || !day(texts[0])) {
                    return std::string{"Spent on: the operator =d needs one valid date."};
                }
                // "=d" becomes a range whose first and last day are the same date; the date has
                // already been checked, so both parses succeed.
                ranges.push_back(DayRange{day(texts[0]), day(texts[0])});
            } else {
                return "Spent on: the operator " + std::string{operation} +
                       " is not supported by this server.";
            }
        }
    }
    return ranges;
}

// Every range must contain the entry's day, so two spent_on filters intersect. An entry without
// spent_on is dropped only when some filter exists.
bool in_ranges(const StoredTimeEntry& entry, const std::vector<DayRange>& ranges) {
    if (ranges.empty()) return true;
    if (!entry.spent_on) return false;
    for (const DayRange& range : ranges) {
        if (range.first && *entry.spent_on < *range.first) return false;
        if (range.last && *entry.spent_on > *range.last) return false;
    }
    return true;
}

// Only the first Authorization header counts. The scheme is compared ignoring case, and substr(6)
// skips "Basic ". The decoded text must equal "apikey:" followed by the key exactly, e.g.
// "apikey:secret" with the default key.
bool authorised(const HttpRequest& request, const std::string& api_key) {
    const auto header = request.header("Authorization");
    if (!header) return false;
    const std::string_view value = trim_blanks(*header);
    if (!starts_with_ignoring_case(value, "Basic ")) return false;
    const auto decoded = base64_decode(trim_blanks(value.substr(6)));
    return decoded && *decoded == "apikey:" + api_key;
}

}  // namespace

// The fault set gets the same seed as the data, so rate decisions repeat from run to run.
StandinService::StandinService(ServiceSettings settings, Dataset dataset, std::uint64_t seed)
    : settings_(std::move(settings)), dataset_(std::move(dataset)), faults_(seed) {}

// Control requests bypass both the log and the faults. CONNECT is logged before it is turned into
// a tunnel marker, so tunnels show up in the request log.
HttpResponse StandinService::handle(const HttpRequest& request) {
    if (request.path.starts_with("/_standin/")) {
        return handle_control(request);
    }
    record(request);
    if (request.method == "CONNECT") {
        HttpResponse response;
        response.tunnel = true;
        return response;
    }
    HttpResponse response = handle_api(request);

    // Faults are applied after the real answer is built, so they replace its status, Content-Type
    // or body while the rest stays. The flags below are assigned unconditionally, which is
    // harmless because handle_api never sets them.
    const FaultEffect effect = faults_.decide(request.path);
    if (effect.status) response.status = *effect.status;
    if (effect.content_type) response.content_type = effect.content_type;
    if (effect.no_content_type) response.content_type.reset();
    if (effect.body) response.body = *effect.body;
    response.truncate = effect.truncate;
    response.drop = effect.drop;
    response.stall = effect.held_by;
    // A terabyte announced wins over chunks: the client must refuse it before reading.
    if (effect.huge) {
        response.endless = EndlessBody::announced;
    } else if (effect.endless) {
        response.endless = EndlessBody::chunked;
    }
    response.streaming = effect.streaming;
    response.delay_ms = effect.delay_ms;
    return response;
}

// A known path with an unsupported method falls through to 405; an unknown path gets 404 whatever
// the method.
HttpResponse StandinService::handle_control(const HttpRequest& request) {
    if (request.path == "/_standin/requests") {
        if (request.method == "GET") return json_answer(log_json());
        if (request.method == "DELETE") {
            // The count is taken under the same lock as the clear, so it matches exactly what was
            // removed.
            std::lock_guard lock(log_mutex_);
            const std::size_t cleared = log_.size();
            log_.clear();
            return json_answer("{\"cleared\":" + std::to_string(cleared) + "}");
        }
    } else if (request.path == "/_standin/stalled") {
        if (request.method == "GET") {
            return json_answer("{\"held\":" + std::to_string(faults_.held_connections()) + "}");
        }
    } else if (request.path == "/_standin/streaming") {
        if (request.method == "GET") {
            return json_answer("{\"streaming\":" + std::to_string(faults_.streaming_connections()) +
                               "}");
        }
    } else if (request.path == "/_standin/faults") {
        if (request.method == "GET") return json_answer(faults_.describe_json());
        if (request.method == "DELETE") {
            faults_.clear();
            return json_answer(faults_.describe_json());
        }
        if (request.method == "POST") {
            // Trailing CR and LF are stripped so that a body sent with a final newline still
            // parses: "users:drop\n" becomes "users:drop".
            std::string_view spec = request.body;
            while (!spec.empty() && (spec.back() == '\n' || spec.back() == '\r')) {
                spec.remove_suffix(1);
            }
            auto parsed = parse_fault(spec);
            if (auto* error = std::get_if<std::string>(&parsed)) {
                return plain_answer(400, *error + "\n");
            }
            faults_.add(std::move(std::get<Fault>(parsed)));
            return json_answer(faults_.describe_json());
        }
    } else {
        return plain_answer(404, "unknown control endpoint\n");
    }
    return plain_answer(405, "method not allowed\n");
}

HttpResponse StandinService::handle_api(const HttpRequest& request) {
    // With prefix "/pm", the root is "/pm/api/v3/". Paths outside it get 404 before any credential
    // check, while any path inside it without valid credentials gets 401, even an unknown one.
    const std::string root = settings_.prefix + "/api/v3/";
    if (!request.path.starts_with(root)) {
        return not_found();
    }
    if (!authorised(request, settings_.api_key)) {
        HttpResponse response =
            error_answer(401, "Unauthenticated", "You did not provide the correct credentials.");
        response.headers.emplace_back("WWW-Authenticate", "Basic realm=\"OpenProject API\"");
        return response;
    }
    // HEAD is accepted wherever GET is; any other method on a known resource gets 405.
    const bool reading = request.method == "GET" || request.method == "HEAD";
    const std::string_view rest = std::string_view{request.path}.substr(root.size());
    if (rest == "time_entries") {
        if (!reading) return error_answer(405, "MethodNotAllowed", "The method is not allowed.");
        return time_entries(request);
    }
    if (rest.starts_with("work_packages/")) {
        // The id is checked before the method, so a malformed id is 404 even for a POST.
        const auto id = parse_unsigned(rest.substr(14));
        if (!id) return not_found();
        if (!reading) return error_answer(405, "MethodNotAllowed", "The method is not allowed.");
        const auto it = dataset_.work_packages.find(*id);
        if (it == dataset_.work_packages.end()) return not_found();
        HttpResponse response;
        response.content_type = kHalJson;
        // The stored work package text is sent as the body without being parsed or rewritten here.
        response.body = it->second;
        return response;
    }
    return not_found();
}

HttpResponse StandinService::time_entries(const HttpRequest& request) {
    std::optional<std::string> offset_text;
    std::optional<std::string> page_size_text;
    std::optional<std::string> filters_text;
    // When a parameter repeats, the last occurrence wins, because each match overwrites the
    // earlier value.
    for (auto& [name, value] : parse_query(request.query)) {
        if (name == "offset") offset_text = value;
        if (name == "pageSize") page_size_text = value;
        if (name == "filters") filters_text = value;
    }
    // The offset is a 1-based page number, not an element index; 0 is refused, and 1 is the
    // default.
    std::uint64_t offset = 1;
    if (offset_text) {
        const auto parsed = parse_unsigned(*offset_text);
        if (!parsed || *parsed == 0) return invalid_query("The offset must be a positive integer.");
        offset = *parsed;
    }
    std::uint64_t page_size = settings_.page_size;
    if (page_size_text) {
        // pageSize 0 is allowed: the page stays empty, while total is still counted.
        const auto parsed = parse_unsigned(*page_size_text);
        if (!parsed) return invalid_query("The page size must be a non-negative integer.");
        page_size = *parsed;
    }
    std::vector<DayRange> ranges;
    if (filters_text) {
        auto parsed = parse_filters(*filters_text);
        if (auto* error = std::get_if<std::string>(&parsed)) return invalid_query(*error);
        ranges = std::move(std::get<std::vector<DayRange>>(parsed));
    }

    std::uint64_t total = 0;
    std::vector<const StoredTimeEntry*> page;
    // First element of the page; saturates so that a far page is simply empty.
    const unsigned __int128 first = static_cast<unsigned __int128>(offset - 1) * page_size;
    // A single pass counts every matching entry for total and collects the page along the way.
    // With offset 3 and pageSize 20, first is 40, so the 41st to 60th matching entries are
    // returned.
    for (const StoredTimeEntry& entry : dataset_.time_entries) {
        if (!in_ranges(entry, ranges)) continue;
        if (total >= first && page.size() < page_size) page.push_back(&entry);
        ++total;
    }

    const std::string base = settings_.prefix + "/api/v3/time_entries";
    // The client's filters are echoed back percent-encoded ("[]" when absent). The sort parameter
    // is always id ascending.
    const std::string filters = percent_encode(filters_text.value_or("[]"));
    const std::string sort = percent_encode("[[\"id\",\"asc\"]]");
    auto href = [&](const std::string& offset_part, const std::string& size_part) {
        return base + "?offset=" + offset_part + "&pageSize=" + size_part + "&filters=" + filters +
               "&sortBy=" + sort;
    };
    auto link = [](Writer& writer, const char* name, const std::string& target, bool templated,
                   const char* method = nullptr) {
        writer.Key(name);
        writer.StartObject();
        writer.Key("href");
        write_string(writer, target);
        if (templated) {
            writer.Key("templated");
            writer.Bool(true);
        }
        if (method != nullptr) {
            writer.Key("method");
            writer.String(method);
        }
        writer.EndObject();
    };

    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("_type");
    writer.String("Collection");
    writer.Key("total");
    // report_total and report_page_size change only the numbers reported; paging and links still
    // use the real total and page size.
    writer.Uint64(settings_.report_total.value_or(total));
    writer.Key("count");
    writer.Uint64(page.size());
    writer.Key("pageSize");
    writer.Uint64(settings_.report_page_size.value_or(page_size));
    writer.Key("offset");
    writer.Uint64(offset);
    writer.Key("_embedded");
    writer.StartObject();
    writer.Key("elements");
    writer.StartArray();
    for (const StoredTimeEntry* entry : page) {
        // RawValue inserts the stored entry text unparsed, so it must already be one complete JSON
        // object.
        writer.RawValue(entry->json.data(), entry->json.size(), rapidjson::kObjectType);
    }
    writer.EndArray();
    writer.EndObject();
    writer.Key("_links");
    writer.StartObject();
    const std::string size_text = std::to_string(page_size);
    link(writer, "self", href(std::to_string(offset), size_text), false);
    // "%7Boffset%7D" is "{offset}" percent-encoded; together with templated true, the client fills
    // it in.
    link(writer, "jumpTo", href("%7Boffset%7D", size_text), true);
    link(writer, "changeSize", href(std::to_string(offset), "%7Bsize%7D"), true);
    if (offset > 1)
        link(writer, "previousByOffset", href(std::to_string(offset - 1), size_text), false);
    // Computed in 128 bits to avoid overflow. With total 45 and size 20, offset 2 gets a next link
    // (40 < 45) and offset 3 does not (60). pageSize 0 never gets one.
    if (page_size > 0 && static_cast<unsigned __int128>(offset) * page_size < total) {
        link(writer, "nextByOffset", href(std::to_string(offset + 1), size_text), false);
    }
    // The two create links appear on every page, although this server serves no POST on either
    // target.
    link(writer, "createTimeEntry", base + "/form", false, "post");
    link(writer, "createTimeEntryImmediately", base, false, "post");
    writer.EndObject();
    writer.EndObject();

    HttpResponse response;
    response.content_type = kHalJson;
    response.body.assign(buffer.GetString(), buffer.GetSize());
    return response;
}

// The JSON is built before taking the lock; only the append and trimming happen under it.
void StandinService::record(const HttpRequest& request) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("method");
    write_string(writer, request.method);
    writer.Key("target");
    write_string(writer, request.target);
    writer.Key("path");
    write_string(writer, request.path);
    writer.Key("query");
    write_string(writer, request.query);
    writer.Key("headers");
    writer.StartObject();
    // One member per header name; repeated headers are joined with ", " as HTTP allows.
    std::vector<std::pair<std::string, std::string>> merged;
    for (const auto& [name, value] : request.headers) {
        // Names match ignoring case, and the first spelling is kept: "Accept: a" followed by
        // "accept: b" is logged as "Accept": "a, b".
        auto it = std::find_if(merged.begin(), merged.end(),
                               [&](const auto& m) { return equals_ignoring_case(m.first, name); });
        if (it == merged.end()) {
            merged.emplace_back(name, value);
        } else {
            it->second += ", " + value;
        }
    }
    for (const auto& [name, value] : merged) {
        write_string(writer, name);
        write_string(writer, value);
    }
    writer.EndObject();
    writer.Key("proxied");
    writer.Bool(request.proxied);
    writer.EndObject();

    std::lock_guard lock(log_mutex_);
    log_.emplace_back(buffer.GetString(), buffer.GetSize());
    while (log_.size() > settings_.log_limit) log_.pop_front();
}

// Each stored entry is already a JSON object, so they are joined with commas inside brackets.
// out.size() > 1 means something follows the "[". Holding the lock makes record wait until the
// copy is done.
std::string StandinService::log_json() {
    std::lock_guard lock(log_mutex_);
    std::string out = "[";
    for (const std::string& entry : log_) {
        if (out.size() > 1) out += ',';
        out += entry;
    }
    out += ']';
    return out;
}

}  // namespace ferndocket::standin
