// openproject-standin: a small OpenProject API v3 server for tests, the demo and benchmarks.

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "dataset.hpp"
#include "faults.hpp"
#include "generator.hpp"
#include "http_server.hpp"
#include "options.hpp"
#include "service.hpp"

using namespace ferndocket::standin;

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = parse_options(args);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "openproject-standin: %s\n", error->c_str());
        return 2;
    }
    const Options& options = std::get<Options>(parsed);
    if (options.help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }

    // Every connection, held by a stall or not, keeps a socket open, and tests stall up to a
    // thousand requests at once: more than the common soft limit of 1024 descriptors. Any process
    // may raise its soft limit up to the hard one. (All waiting is done with poll(), so numbers
    // above FD_SETSIZE are fine.)
    if (rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    // Every thread inherits this mask; only the signal thread below takes the signals.
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    Dataset dataset;
    if (options.fixture) {
        if (auto error = load_fixture(*options.fixture, options.prefix, dataset)) {
            std::fprintf(stderr, "openproject-standin: %s\n", error->c_str());
            return 1;
        }
    } else if (options.generate) {
        dataset = generate_dataset(GenerateSpec{options.generate->first, options.generate->second,
                                                options.seed, options.from, options.to},
                                   options.prefix);
    }

    ServiceSettings settings;
    settings.prefix = options.prefix;
    settings.api_key = options.api_key;
    settings.page_size = options.page_size;
    settings.report_total = options.report_total;
    settings.report_page_size = options.report_page_size;
    settings.log_limit = options.log_limit;
    StandinService service(std::move(settings), std::move(dataset), options.seed);
    for (const std::string& spec : options.faults) {
        service.faults().add(std::get<Fault>(parse_fault(spec)));
    }

    HttpServer server([&service](const HttpRequest& request) { return service.handle(request); },
                      options.verbose);
    std::optional<std::pair<std::string, std::string>> tls;
    if (options.tls_cert) tls = std::pair{*options.tls_cert, *options.tls_key};
    if (auto error = server.start(options.port, tls)) {
        std::fprintf(stderr, "openproject-standin: %s\n", error->c_str());
        return 1;
    }
    if (options.stop_with_parent)
        server.stop_with_parent(static_cast<pid_t>(*options.stop_with_parent));
    std::printf("%u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);

    std::thread signal_thread([&server, &stop_signals] {
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        server.stop();
    });
    server.run();
    // run() also ends on its own when the listening socket fails; wake the signal thread then.
    pthread_kill(signal_thread.native_handle(), SIGTERM);
    signal_thread.join();

    if (!server.wait_for_connections(std::chrono::seconds(3))) {
        // A connection thread is stuck; it still uses the server, so skip the destructors.
        std::fprintf(stderr, "openproject-standin: connections still open at exit\n");
        std::_Exit(0);
    }
    return 0;
}
