/*
 * Parses fault specs of the form REGEX:key[=value],... into Fault records and keeps them in a
 * mutex-guarded FaultTable that decides what happens to each request path. parse_fault finds where
 * the pattern ends, compiles it as a POSIX extended regex and reads the items into a FaultEffect.
 * decide merges the effects of every matching fault in the order they were added, counting each
 * use against its times limit and rate. clear drops all faults and releases stalled requests, and
 * describe_json reports each spec with how often it was applied.
 */
#include "faults.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "dense_bodies.hpp"
#include "text_util.hpp"

namespace ferndocket::standin {

namespace {

// These names are used only to find where the pattern ends, so a regex may itself contain colons.
constexpr std::array<std::string_view, 14> kKeys = {
    "status",  "content-type", "no-content-type", "body",        "truncate", "drop",  "stall",
    "endless", "huge",         "dense",           "dense-bytes", "delay-ms", "times", "rate"};

// A key counts only as a whole word followed by the end, '=' or ','; "statusx" does not match.
bool starts_with_key(std::string_view rest) {
    for (const std::string_view key : kKeys) {
        if (rest.starts_with(key) &&
            (rest.size() == key.size() || rest[key.size()] == '=' || rest[key.size()] == ',')) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::variant<Fault, std::string> parse_fault(std::string_view spec) {
    std::size_t colon = std::string_view::npos;
    // The first colon followed by a known key ends the pattern: in "a:b:status=500" the colon
    // before "b" is skipped and the pattern is "a:b".
    for (std::size_t i = spec.find(':'); i != std::string_view::npos; i = spec.find(':', i + 1)) {
        if (starts_with_key(spec.substr(i + 1))) {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos) {
        return "fault \"" + std::string{spec} + "\": expected REGEX:key[=value],... with keys " +
               "status, content-type, no-content-type, body, truncate, drop, stall, endless, " +
               "huge, dense, dense-bytes, delay-ms, times, rate";
    }
    Fault fault;
    fault.spec = std::string{spec};
    auto compiled = std::make_unique<regex_t>();
    const std::string pattern{spec.substr(0, colon)};
    // REG_NOSUB suffices because decide only asks whether the path matches.
    if (const int error = ::regcomp(compiled.get(), pattern.c_str(), REG_EXTENDED | REG_NOSUB);
        error != 0) {
        char message[256];
        ::regerror(error, compiled.get(), message, sizeof message);
        return "fault \"" + std::string{spec} + "\": bad pattern: " + message;
    }
    // A shared pointer with this deleter lets copies of a Fault share one compiled regex, which
    // regfree releases when the last copy goes.
    fault.pattern = std::shared_ptr<const regex_t>(compiled.release(), [](const regex_t* r) {
        ::regfree(const_cast<regex_t*>(r));
        delete r;
    });

    std::string_view rest = spec.substr(colon + 1);
    auto fail = [&](std::string_view why) {
        return "fault \"" + std::string{spec} + "\": " + std::string{why};
    };
    std::optional<std::string> dense;
    std::optional<std::size_t> dense_bytes;
    while (!rest.empty()) {
        // body= takes everything after it, commas included, so it has to be the last item.
        if (rest.starts_with("body=")) {
            fault.effect.body = std::string{rest.substr(5)};
            break;
        }
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        // An empty item, as from ",,", has the key "" and ends in the unknown-item error.
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        const std::size_t eq = item.find('=');
        const std::string_view key = item.substr(0, eq);
        const std::optional<std::string_view> value =
            eq == std::string_view::npos ? std::nullopt
                                         : std::optional<std::string_view>{item.substr(eq + 1)};
        // Yields nullopt both for a missing value and for one parse_unsigned refuses.
        auto number = [&]() -> std::optional<unsigned long long> {
            return value ? parse_unsigned(*value) : std::nullopt;
        };
        if (key == "status") {
            const auto status = number();
            if (!status || *status < 200 || *status > 999) {
                return fail("status needs a number from 200 to 999");
            }
            fault.effect.status = static_cast<int>(*status);
        } else if (key == "content-type") {
            if (!value) {
                return fail("content-type needs a value (use no-content-type to omit it)");
            }
            fault.effect.content_type = std::string{*value};
            // content-type and no-content-type cancel each other, so the later of the two in the
            // spec wins.
            fault.effect.no_content_type = false;
        } else if (key == "no-content-type" && !value) {
            fault.effect.no_content_type = true;
            fault.effect.content_type.reset();
        } else if (key == "truncate" && !value) {
            fault.effect.truncate = true;
        } else if (key == "drop" && !value) {
            fault.effect.drop = true;
        } else if (key == "stall" && !value) {
            fault.effect.stall = true;
        } else if (key == "endless" && !value) {
            fault.effect.endless = true;
        } else if (key == "huge" && !value) {
            fault.effect.huge = true;
        } else if (key == "dense" && value) {
            dense = std::string{*value};
        } else if (key == "dense-bytes") {
            const auto bytes = number();
            // Caps dense-bytes at 1 GiB (1 << 30).
            if (!bytes || *bytes > (std::size_t{1} << 30)) {
                return fail("dense-bytes needs a number of bytes up to 1 GiB");
            }
            dense_bytes = *bytes;
        } else if (key == "delay-ms") {
            const auto delay = number();
            if (!delay || *delay > 600000) {
                return fail("delay-ms needs a number of milliseconds up to 600000");
            }
            fault.effect.delay_ms = *delay;
        } else if (key == "times") {
            const auto times = number();
            if (!times) {
                return fail("times needs a number");
            }
            fault.times = *times;
        } else if (key == "rate") {
            // "0.01" in any locale.
            const std::string_view text = value.value_or("");
            double rate = -1.0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
            // The negated comparisons also reject a NaN that from_chars accepts.
            if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
                !(rate >= 0.0) || !(rate <= 1.0)) {
                return fail("rate needs a probability from 0 to 1");
            }
            fault.rate = rate;
        } else {
            return fail("unknown or malformed item \"" + std::string{item} + "\"");
        }
    }
    // Checked after the loop because items may come in any order; body= ends the loop, so
    // "dense=numbers,body=x" is caught just below.
    if (dense_bytes && !dense) return fail("dense-bytes needs dense");
    if (dense) {
        if (fault.effect.body) return fail("dense and body exclude each other");
        fault.effect.body = dense_body(*dense, dense_bytes.value_or(kDefaultDenseBytes));
        if (!fault.effect.body) {
            return fail("dense needs one of " + std::string{kDenseShapes} +
                        ", and dense-bytes room for its frame");
        }
    }
    return fault;
}

// Order matters: decide lets later faults override the status, body and delay of earlier ones.
void FaultTable::add(Fault fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(fault));
}

void FaultTable::clear() {
    std::lock_guard lock(mutex_);
    faults_.clear();
    stalls_.release_all();
}

// Flags from all matching faults are OR'd, while status, body and delay come from the last fault
// that sets them. The path is copied before locking because regexec needs a NUL-terminated string.
FaultEffect FaultTable::decide(std::string_view path) {
    FaultEffect merged;
    const std::string path_text{path};
    std::lock_guard lock(mutex_);
    for (Fault& fault : faults_) {
        // Once `applied` reaches the limit the fault is skipped, so times=0 never fires.
        if (fault.times && fault.applied >= *fault.times) {
            continue;
        }
        if (::regexec(fault.pattern.get(), path_text.c_str(), 0, nullptr, 0) != 0) {
            continue;
        }
        // A rate of 1 skips the draw. A request passed over by the draw does not count toward
        // times.
        if (fault.rate < 1.0 && !random_.chance(fault.rate)) {
            continue;
        }
        // Counts only requests this fault actually affected; describe_json reports this number.
        ++fault.applied;
        const FaultEffect& e = fault.effect;
        if (e.status) merged.status = e.status;
        if (e.content_type) {
            merged.content_type = e.content_type;
            merged.no_content_type = false;
        }
        if (e.no_content_type) {
            merged.no_content_type = true;
            merged.content_type.reset();
        }
        // The effect's body is assigned whole, so a later fault with a body replaces an earlier
        // one entirely.
        if (e.body) merged.body = e.body;
        merged.truncate = merged.truncate || e.truncate;
        merged.drop = merged.drop || e.drop;
        merged.stall = merged.stall || e.stall;
        merged.endless = merged.endless || e.endless;
        merged.huge = merged.huge || e.huge;
        // A delay of 0 leaves an earlier fault's delay in place.
        if (e.delay_ms > 0) merged.delay_ms = e.delay_ms;
    }
    // Taken under the same lock as clear(), so a request judged before a clear is released by it.
    if (merged.stall) merged.held_by = stalls_.current();
    // streaming_ is attached only to effects that need it.
    if (merged.endless || merged.huge) merged.streaming = streaming_;
    return merged;
}

// The lock is held while writing so the list can't change mid-report; each spec goes through
// to_valid_utf8 before it is written as a JSON string.
std::string FaultTable::describe_json() {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    std::lock_guard lock(mutex_);
    writer.StartArray();
    for (const Fault& fault : faults_) {
        writer.StartObject();
        writer.Key("spec");
        const std::string spec = to_valid_utf8(fault.spec);
        writer.String(spec.data(), static_cast<rapidjson::SizeType>(spec.size()));
        writer.Key("applied");
        writer.Uint64(fault.applied);
        writer.EndObject();
    }
    writer.EndArray();
    return std::string{buffer.GetString(), buffer.GetSize()};
}

}  // namespace ferndocket::standin
