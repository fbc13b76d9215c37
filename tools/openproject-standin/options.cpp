#include "options.hpp"

#include "civil_date.hpp"
#include "faults.hpp"
#include "text_util.hpp"

namespace ferndocket::standin {

// The help text is one raw literal. The defaults it quotes (port 0, key "secret", page size 20,
// seed 1, the 2024 dates, log limit 100000) are not read from Options, so they must be changed by
// hand together with the code.
std::string usage_text() {
    return R"(Usage: openproject-standin [OPTIONS]

A stand-in for an OpenProject server (API v3) on 127.0.0.1, for tests, demos and benchmarks.
Prints the port it listens on as the first line of standard output.

Serves (Basic auth, user "apikey"):
  GET {prefix}/api/v3/time_entries      ?offset=PAGE&pageSize=N&filters=JSON, ordered by id
  GET {prefix}/api/v3/work_packages/ID
Control endpoints (no auth, never under the prefix):
  GET|DELETE /_standin/requests         the log of requests received (DELETE clears it)
  GET|POST|DELETE /_standin/faults      list, add (body = fault text), clear faults;
                                        clearing also releases stalled connections
  GET /_standin/stalled                 {"held":N}: connections a stall holds right now
  GET /_standin/streaming               {"streaming":N}: connections sending an endless or
                                        huge body right now

Options:
  --port N                  port to listen on; 0 picks a free one (default 0)
  --prefix PATH             serve under a path prefix, e.g. /pm (default none)
  --api-key KEY             the password of user "apikey" (default "secret")
  --page-size N             default page size (default 20)
  --report-total N          report this total in every collection instead of the real one
  --report-page-size N      report this pageSize in every collection instead of the real one
  --fixture FILE            serve {"time_entries": [...], "work_packages": [...]} from FILE;
                            objects are served as given, hrefs "/api/v3/..." get the prefix
  --generate N:M            generate N time entries over M work packages
  --seed S                  seed of the generated data and of fault rates (default 1)
  --from YYYY-MM-DD         first spentOn day of generated entries (default 2024-01-01)
  --to YYYY-MM-DD           last spentOn day of generated entries (default 2024-12-31)
  --fault 'REGEX:KEY[=VALUE],...'
                            repeatable; applies to requests whose path (without query)
                            contains a match of REGEX (POSIX extended; anchor with ^ $).
                            Keys:
                              status=N           answer with status N (body unchanged)
                              content-type=TEXT  send this Content-Type value
                              no-content-type    send no Content-Type header
                              truncate           announce the full length, send half, close
                              drop               close the connection without any answer
                              stall              read the request, send nothing and hold the
                                                 connection until the faults are cleared, the
                                                 client closes or the stand-in stops; then
                                                 close it without any answer
                              endless            answer with a chunked body that never
                                                 ends (status and Content-Type as set,
                                                 else 200 and application/hal+json)
                              huge               the same under a Content-Length of a
                                                 terabyte; wins over endless
                              dense=SHAPE        answer with a body of 63 MiB made of the
                                                 smallest pieces of one shape: numbers,
                                                 strings, arrays, objects, nulls, string,
                                                 keys, nesting (JSON collections whose
                                                 elements are dense), controls, malformed
                              dense-bytes=N      make that body N bytes long
                              delay-ms=N         wait N ms before answering
                              times=N            apply to the first N matching requests only
                              rate=P             apply with probability P (seeded by --seed)
                              body=TEXT          answer with TEXT; takes the rest of the
                                                 spec, commas included, so it comes last
                            Later faults override earlier ones key by key;
                            truncate, drop, stall, endless and huge apply if any
                            fault sets them; a stall wins over every other key,
                            then drop, then endless and huge.
  --tls-cert FILE           serve HTTPS with this PEM certificate (chain)
  --tls-key FILE            ... and this PEM private key
  --log-limit N             keep at most the last N requests in the log (default 100000)
  --stop-with-parent PID    stop as soon as process PID is no longer the parent (used by
                            test harnesses, so that a crashed test leaves nothing behind)
  --verbose                 write one line per answered request to standard error
  --help                    show this text

Filters: only spent_on is applied ("<>d" with two dates, either may be "" for an open end;
"=d" with one date); other filter names are ignored. Malformed filter JSON, a malformed
spent_on filter, a bad offset or pageSize are answered with 400 and an Error body.
A request line with an absolute-form target (as sent to a proxy) is served the same way and
logged with "proxied": true; CONNECT opens a tunnel to 127.0.0.1 only.
Stops cleanly on SIGTERM or SIGINT.
)";
}

std::variant<Options, std::string> parse_options(const std::vector<std::string>& args) {
    // Options declares from and to without initialisers, so their defaults are set here; the
    // dereference relies on these two literal dates parsing.
    Options options;
    options.from = *parse_civil_date("2024-01-01");
    options.to = *parse_civil_date("2024-12-31");

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        // Help does not end the loop, so later arguments are still checked: "--help --bogus" gives
        // an error, and "--help --port" reports a missing value.
        if (name == "--help" || name == "-h") {
            options.help = true;
            continue;
        }
        if (name == "--verbose") {
            options.verbose = true;
            continue;
        }
        // Every name other than the flags needs a following argument, and this is checked before
        // the name is known. A lone unknown option at the end, such as "--bogus", therefore
        // reports "missing value after --bogus" instead of an unknown option.
        if (i + 1 >= args.size()) {
            return "missing value after " + name + " (see --help)";
        }
        // Advancing i here consumes the value, so the loop's own increment moves on to the next
        // option name.
        const std::string& value = args[++i];
        // Parses an unsigned decimal and rejects anything above max; passing ~0ULL accepts the
        // whole 64-bit range.
        auto number = [&](std::uint64_t max) -> std::optional<std::uint64_t> {
            const auto parsed = parse_unsigned(value);
            if (!parsed || *parsed > max) return std::nullopt;
            return *parsed;
        };
        auto bad = [&] { return "invalid value for " + name + ": " + value; };
        if (name == "--port") {
            const auto port = number(65535);
            if (!port) return bad();
            options.port = static_cast<std::uint16_t>(*port);
        } else if (name == "--prefix") {
            // Trailing slashes are stripped and a leading one is added: "pm/" becomes "/pm" and
            // "/" becomes "". The check for ?, # and space runs on the normalised text.
            std::string prefix = value;
            while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
            if (!prefix.empty() && prefix.front() != '/') prefix.insert(prefix.begin(), '/');
            if (prefix.find_first_of("?# ") != std::string::npos) return bad();
            options.prefix = prefix;
        } else if (name == "--api-key") {
            options.api_key = value;
        } else if (name == "--page-size") {
            const auto size = number(~0ULL);
            if (!size) return bad();
            options.page_size = *size;
        } else if (name == "--report-total") {
            // The assignment stores the optional itself, so a bad value leaves nullopt behind, but
            // parsing returns the error at once anyway.
            if (!(options.report_total = number(~0ULL))) return bad();
        } else if (name == "--report-page-size") {
            if (!(options.report_page_size = number(~0ULL))) return bad();
        } else if (name == "--fixture") {
            options.fixture = value;
        } else if (name == "--generate") {
            // "1000:50" gives 1000 entries over 50 packages. Without a colon, packages stays
            // nullopt and the value is rejected. substr(0, npos) simply takes the whole text.
            const std::size_t colon = value.find(':');
            const auto entries = parse_unsigned(value.substr(0, colon));
            const auto packages =
                colon == std::string::npos ? std::nullopt : parse_unsigned(value.substr(colon + 1));
            // The caps of 50 million entries and 10 million packages apply before anything is
            // generated.
            if (!entries || !packages || *entries > 50'000'000 || *packages > 10'000'000) {
                return bad();
            }
            options.generate = std::pair{*entries, *packages};
        } else if (name == "--seed") {
            const auto seed = number(~0ULL);
            if (!seed) return bad();
            options.seed = *seed;
        } else if (name == "--from" || name == "--to") {
            // --from and --to may come in either order. Their relation is checked only after the
            // loop, so "--to" may come before "--from".
            const auto day = parse_civil_date(value);
            if (!day) return bad();
            (name == "--from" ? options.from : options.to) = *day;
        } else if (name == "--fault") {
            // The fault's own error text is returned unchanged, without the "invalid value for"
            // prefix. Only the raw spec string is stored.
            auto parsed = parse_fault(value);
            if (auto* error = std::get_if<std::string>(&parsed)) return *error;
            options.faults.push_back(value);
        } else if (name == "--tls-cert") {
            options.tls_cert = value;
        } else if (name == "--tls-key") {
            options.tls_key = value;
        } else if (name == "--stop-with-parent") {
            // Accepts 1 to 0x7FFFFFFF, the range of positive pids in a 32-bit pid_t. Zero is
            // refused explicitly.
            const auto pid = number(0x7FFFFFFF);
            if (!pid || *pid == 0) return bad();
            options.stop_with_parent = static_cast<long>(*pid);
        } else if (name == "--log-limit") {
            const auto limit = number(~0ULL);
            if (!limit) return bad();
            options.log_limit = static_cast<std::size_t>(*limit);
        } else {
            return "unknown option " + name + " (see --help)";
        }
    }
    // With help set, the checks below are skipped, so help is shown even for an otherwise
    // inconsistent command line.
    if (options.help) return options;
    if (options.fixture && options.generate)
        return std::string{"--fixture and --generate exclude each other"};
    // Exactly one of the two being present is an error; both or neither pass.
    if (options.tls_cert.has_value() != options.tls_key.has_value()) {
        return std::string{"--tls-cert and --tls-key go together"};
    }
    // The defaults take part in this check: "--from 2025-01-01" alone fails, because to stays
    // 2024-12-31.
    if (options.to < options.from) return std::string{"--to lies before --from"};
    return options;
}

}  // namespace ferndocket::standin
