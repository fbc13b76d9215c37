#pragma once

#include <regex.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "random.hpp"
#include "stall.hpp"

namespace ferndocket::standin {

// What the matching faults do to one answer.
struct FaultEffect {
    std::optional<int> status;                // replaces the status code
    std::optional<std::string> content_type;  // replaces the Content-Type value
    bool no_content_type = false;             // sends no Content-Type header at all
    std::optional<std::string> body;          // replaces the body
    bool truncate = false;                    // announces the full length, sends half, closes
    bool drop = false;                        // closes without sending a single byte
    bool stall = false;                       // holds the connection silently until released
    bool endless = false;                     // a chunked body that never ends
    bool huge = false;                        // announces a terabyte and sends without end
    std::uint64_t delay_ms = 0;               // waits before answering
    std::shared_ptr<const Stall> held_by;     // set by decide() for a stall: what holds it
    // Set by decide() for an endless or huge body: counts the connections sending one.
    std::shared_ptr<std::atomic<std::size_t>> streaming;

    [[nodiscard]] bool any() const {
        return status || content_type || no_content_type || body || truncate || drop || stall ||
               endless || huge || delay_ms > 0;
    }
};

// One fault: a path pattern, its effect and when it applies.
struct Fault {
    std::string spec;                        // the text it was parsed from
    std::shared_ptr<const regex_t> pattern;  // POSIX extended syntax
    FaultEffect effect;
    std::optional<std::uint64_t> times;  // apply to at most this many requests
    double rate = 1.0;                   // probability of applying to a matching request
    std::uint64_t applied = 0;
};

// Parses "REGEX:key=value,..." (keys: status, content-type, no-content-type, body, truncate,
// drop, stall, endless, huge, dense, dense-bytes, delay-ms, times, rate). "body=" takes the rest
// of the text, commas included, so it comes last; "dense=SHAPE" makes the body one of
// dense_body's, of "dense-bytes" bytes. The pattern ends at the first ":" that is followed by a
// key name.
[[nodiscard]] std::variant<Fault, std::string> parse_fault(std::string_view spec);

// The faults in force; thread-safe. Decisions with a rate draw from one generator seeded once.
class FaultTable {
public:
    explicit FaultTable(std::uint64_t seed) : random_(seed ^ 0xFA17FA17FA17FA17ULL) {}

    void add(Fault fault);
    // Removes every fault and releases every connection stalled so far.
    void clear();

    // The merged effect of every fault that applies to this path (searched, not anchored: use
    // ^ and $ to anchor);
    // later faults override earlier ones key by key, and their counters advance. Truncate,
    // drop, stall, endless and huge apply when any fault sets them; a stall comes with the Stall
    // to hold it by, an endless or huge body with the count of such answers.
    [[nodiscard]] FaultEffect decide(std::string_view path);

    // Connections held by a stall right now.
    [[nodiscard]] std::size_t held_connections() const { return stalls_.held(); }
    // Connections sending an endless or huge body right now.
    [[nodiscard]] std::size_t streaming_connections() const { return streaming_->load(); }

    // [{"spec": ..., "applied": n}, ...]
    [[nodiscard]] std::string describe_json();

private:
    std::mutex mutex_;
    std::vector<Fault> faults_;
    Random random_;
    Stalls stalls_;
    std::shared_ptr<std::atomic<std::size_t>> streaming_ =
        std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace ferndocket::standin
