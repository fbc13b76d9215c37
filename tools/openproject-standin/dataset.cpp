/*
 * Loads a JSON fixture into a Dataset. The file is read whole and parsed with RapidJSON, then each
 * time entry and work package gets its API hrefs prefixed and is written back out as compact JSON
 * text. Time entries keep their id and parsed spentOn beside the text and are stably sorted by id,
 * while work packages are keyed by a required unsigned id. Rewritten strings come from the
 * document's allocator and live until the document is destroyed after serialisation. Errors come
 * back as text, and anything appended to `out` before an error stays there.
 */
#include "dataset.hpp"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "civil_date.hpp"

namespace ferndocket::standin {

namespace {

using Value = rapidjson::Value;

// Recurses through objects and arrays. A member named "href" with a string value is rewritten only
// when the prefix is nonempty and the value starts with "/api/v3/": prefix "/op" turns
// "/api/v3/users/5" into "/op/api/v3/users/5". A non-string href is descended into like any other
// member.
void prefix_hrefs(Value& value, const std::string& prefix, rapidjson::Document::AllocatorType& a) {
    if (value.IsObject()) {
        for (auto& member : value.GetObject()) {
            if (member.value.IsString() && std::string_view{member.name.GetString()} == "href") {
                const std::string_view href{member.value.GetString(),
                                            member.value.GetStringLength()};
                if (!prefix.empty() && href.starts_with("/api/v3/")) {
                    const std::string rewritten = prefix + std::string{href};
                    // Passing the allocator makes RapidJSON copy the text, which is needed because
                    // `rewritten` dies at the end of this block.
                    member.value.SetString(rewritten.data(),
                                           static_cast<rapidjson::SizeType>(rewritten.size()), a);
                }
            } else {
                prefix_hrefs(member.value, prefix, a);
            }
        }
    } else if (value.IsArray()) {
        for (auto& element : value.GetArray()) {
            prefix_hrefs(element, prefix, a);
        }
    }
}

// Writer, unlike PrettyWriter, emits JSON with no whitespace between tokens.
std::string to_json(const Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string{buffer.GetString(), buffer.GetSize()};
}

}  // namespace

std::optional<std::string> load_fixture(const std::string& path, const std::string& prefix,
                                        Dataset& out) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return "cannot open fixture file " + path;
    }
    std::stringstream content;
    content << file.rdbuf();
    const std::string text = content.str();

    rapidjson::Document document;
    // Full-precision parsing keeps the doubles written back out closer to the file's numbers than
    // the default fast path does.
    document.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
    if (document.HasParseError()) {
        return "fixture " + path + ": invalid JSON at byte " +
               std::to_string(document.GetErrorOffset()) + ": " +
               rapidjson::GetParseError_En(document.GetParseError());
    }
    // The arrays are looked up as top-level members, so a top-level array or scalar has to be
    // rejected here.
    if (!document.IsObject()) {
        return "fixture " + path + ": the top level must be an object";
    }
    auto& allocator = document.GetAllocator();

    // Both keys are optional, so a fixture with neither one adds nothing.
    if (auto it = document.FindMember("time_entries"); it != document.MemberEnd()) {
        if (!it->value.IsArray()) {
            return "fixture " + path + ": \"time_entries\" must be an array";
        }
        for (auto& entry : it->value.GetArray()) {
            StoredTimeEntry stored;
            // Deliberately broken entries are allowed (they test the client); without a
            // numeric id they sort first, keeping file order.
            if (entry.IsObject()) {
                // An id that is negative, fractional, a string or absent leaves id at 0, and a
                // spentOn that parse_civil_date refuses leaves spent_on empty.
                if (auto id = entry.FindMember("id");
                    id != entry.MemberEnd() && id->value.IsUint64()) {
                    stored.id = id->value.GetUint64();
                }
                if (auto date = entry.FindMember("spentOn");
                    date != entry.MemberEnd() && date->value.IsString()) {
                    stored.spent_on = parse_civil_date(date->value.GetString());
                }
            }
            // Non-object entries go through too; for scalars the rewrite does nothing.
            prefix_hrefs(entry, prefix, allocator);
            stored.json = to_json(entry);
            out.time_entries.push_back(std::move(stored));
        }
    }
    // Sorts the whole vector, entries `out` already held included; stability keeps entries that
    // share an id in their existing order.
    std::stable_sort(
        out.time_entries.begin(), out.time_entries.end(),
        [](const StoredTimeEntry& a, const StoredTimeEntry& b) { return a.id < b.id; });

    if (auto it = document.FindMember("work_packages"); it != document.MemberEnd()) {
        if (!it->value.IsArray()) {
            return "fixture " + path + ": \"work_packages\" must be an array";
        }
        // Zero-based position used only in the error text; it reaches a package only if every
        // earlier one was accepted.
        std::size_t index = 0;
        for (auto& package : it->value.GetArray()) {
            const std::string problem = "fixture " + path + ": work package #" +
                                        std::to_string(index) +
                                        " needs an unsigned integer \"id\" (serve odd bodies "
                                        "with --fault ...:body=)";
            if (!package.IsObject()) {
                return problem;
            }
            const auto id = package.FindMember("id");
            if (id == package.MemberEnd() || !id->value.IsUint64()) {
                return problem;
            }
            const std::uint64_t key = id->value.GetUint64();
            prefix_hrefs(package, prefix, allocator);
            // A repeated id overwrites the earlier package, so the last one in the file wins.
            out.work_packages[key] = to_json(package);
            ++index;
        }
    }
    return std::nullopt;
}

}  // namespace ferndocket::standin
