/*
 * Runs the worker: a fixed pool of threads drives one Asio I/O context, and run_worker turns each
 * request received from the channel into a coroutine task on it. Each task makes its own
 * OpenProject handle from CONFIG, fetches time entries and then missing work packages into the
 * store shared by all tasks, and builds its answer from the store under the read lock. It then
 * posts that answer to the model named in the request. The store and CONFIG are the only state the
 * tasks share, each behind its own shared_mutex.
 */
#include "gui/open_project_worker.hpp"

#include "gui/console_output.hpp"
#include "gui/proto_invoices.hpp"
#include "gui/time_entry.hpp"
#include "openproject/handle.hpp"
#include "support/error_report.hpp"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <source_location>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace ferndocket {
namespace {

// The report of a failed fetch, located where the request handler called this.
std::string open_project_error_report(
    const OpenProjectError& error,
    const std::source_location& location = std::source_location::current()) {
    // The default argument std::source_location::current() is evaluated at the call site, so the
    // report names the line in the request handler, not this helper.
    return format_error_report(
        ErrorReport{format_open_project_error(error), error_causes(error), location});
}

// A handle of this task's own, made from CONFIG under its read lock, whose requests run on
// `executor`. The error is the whole message for standard error.
Expected<OpenProjectHandle, std::string> make_request_handle(asio::any_io_executor executor) {
    // The read lock is held until create_handle has copied what it needs, so a configuration
    // written meanwhile cannot change between the check and the use.
    std::shared_lock lock(CONFIG.lock);
    if (!CONFIG.value || !CONFIG.value->openproject) {
        return Unexpected(std::string(
            "Unable to serve the request: the configuration has no openproject table\n"));
    }
    // The handle gets the calling task's executor, so its network waits suspend the coroutine on
    // the runtime rather than block a thread.
    auto handle = create_handle(*CONFIG.value->openproject, std::move(executor));
    if (!handle) {
        return Unexpected("Unable to serve the request: no OpenProject client can be made: " +
                          handle.error() + "\n");
    }
    return handle;
}

Expected<std::vector<TimeEntry>, std::string> collect_rows(
    const SharedStore& store, const std::optional<ExportRange>& range) {
    // The read lock must outlive the whole build: time_entries_in hands out pointers that a
    // concurrent fetch's write would invalidate, so rows are copied out before the lock is
    // released.
    std::shared_lock lock(store->lock);
    return collect_time_entry_rows(store->store, range);
}

Expected<std::vector<ProtoInvoice>, std::string> collect_proto_invoices(const SharedStore& store,
                                                                        const ExportRange& range) {
    // Same rule as collect_rows: the grouping walks store pointers and must finish under the read
    // lock.
    std::shared_lock lock(store->lock);
    return compute_proto_invoices(store->store, range);
}

// Errors are values; what still throws (memory exhaustion) ends its task only.
void report_task_failure(const std::exception_ptr& failure) {
    // co_spawn calls this with a null exception_ptr when the task ends normally.
    if (!failure) return;
    try {
        // Rethrowing is the only way to reach the message inside an exception_ptr.
        std::rethrow_exception(failure);
    } catch (const std::exception& exception) {
        write_console(stderr, std::string("A request task failed: ") + exception.what() + "\n");
    } catch (...) {
        write_console(stderr, "A request task failed\n");
    }
}

}  // namespace

struct WorkerRuntime::State {
    asio::io_context context;
    // Without this guard, run() would return as soon as the context had no queued work, ending the
    // threads between requests. Resetting it in join lets run() return once the spawned tasks are
    // done.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running{
        std::in_place, context.get_executor()};
    std::vector<std::thread> threads;
};

WorkerRuntime::WorkerRuntime(std::unique_ptr<State> state) : state_(std::move(state)) {}

size_t worker_runtime_threads() {
    // hardware_concurrency may report 0 when unknown; max gives 2 then, and 8 on an eight-core
    // machine.
    return std::max<size_t>(2, std::thread::hardware_concurrency());
}

Expected<std::unique_ptr<WorkerRuntime>, std::string> WorkerRuntime::start(size_t threads) {
    // The constructor is private, so make_unique cannot reach it. State lives on the heap, so the
    // context address the threads capture stays fixed.
    std::unique_ptr<WorkerRuntime> runtime(new WorkerRuntime(std::make_unique<State>()));
    try {
        runtime->state_->threads.reserve(threads);
        for (size_t i = 0; i < threads; ++i) {
            // std::thread's constructor throws std::system_error when a thread cannot be started;
            // the catch below ends those started so far.
            runtime->state_->threads.emplace_back([context = &runtime->state_->context] {
                // Tasks catch what they throw; should anything escape, the thread goes on.
                for (;;) {
                    try {
                        // run() returns normally only after the guard is reset and no work is
                        // left, which ends the thread. An escaped exception falls to the catch and
                        // the loop calls run() again.
                        context->run();
                        return;
                    } catch (...) {
                    }
                }
            });
        }
    } catch (const std::system_error& error) {
        // join resets the guard, so the threads already started leave run() once idle and can be
        // joined before the error is returned.
        runtime->join();
        return Unexpected(std::string(error.what()));
    }
    return runtime;
}

WorkerRuntime::~WorkerRuntime() {
    join();
}

void WorkerRuntime::spawn(asio::awaitable<void> task) {
    // report_task_failure is the completion handler, so an exception ends only this task and never
    // reaches run().
    asio::co_spawn(state_->context, std::move(task), report_task_failure);
}

void WorkerRuntime::join() {
    // A second call, as from the destructor after an explicit join, finds the guard empty and no
    // joinable threads, so it does nothing.
    state_->keep_running.reset();
    for (std::thread& thread : state_->threads) {
        if (thread.joinable()) thread.join();
    }
}

void run_worker_thread() {
    write_console(stdout, "String open project worker thread ...\n");
    // The receiver can be taken once; a second caller gets none.
    auto receiver = take_worker_receiver();
    if (!receiver) {
        write_console(stderr,
                      "The open project worker cannot start: its request channel was taken "
                      "before\n");
        return;
    }
    auto runtime = WorkerRuntime::start(worker_runtime_threads());
    if (!runtime) {
        // Releasing the receiving side closes the channel: later requests are dropped.
        write_console(
            stderr, "The open project worker cannot start its runtime: " + runtime.error() + "\n");
        return;
    }
    // The runtime outlives run_worker. When it is destroyed on return, its destructor waits for
    // every task already spawned.
    run_worker(std::move(*receiver), **runtime);
}

void run_worker(ChannelReceiver<WorkerRequest> receiver, WorkerRuntime& runtime) {
    write_console(stdout, "Open project worker started.\n");
    SharedStore store = create_store();
    // receive blocks this thread until a request arrives and yields none once the channel is
    // closed.
    while (std::optional<WorkerRequest> request = receiver.receive()) {
        // Each task gets its own copy of the shared_ptr, so the store lives as long as any task
        // still uses it.
        runtime.spawn(handle_request(store, std::move(*request)));
    }
    write_console(stderr, "Open Project worker exited, no longer taking requests.\n");
}

asio::awaitable<void> handle_request(SharedStore store, WorkerRequest request) {
    if (auto* time_entries = std::get_if<TimeEntriesRequest>(&request)) {
        co_await handle_time_entries_request(std::move(store), std::move(time_entries->range),
                                             std::move(time_entries->model),
                                             std::move(time_entries->cancel));
    } else {
        auto& proto_invoices = std::get<ProtoInvoicesRequest>(request);
        co_await handle_proto_invoices_request(std::move(store), std::move(proto_invoices.model),
                                               std::move(proto_invoices.range),
                                               std::move(proto_invoices.cancel));
    }
}

asio::awaitable<void> handle_time_entries_request(SharedStore store,
                                                  std::optional<ExportRange> range,
                                                  TimeEntriesModelHandle model,
                                                  CancellationToken cancel) {
    write_console(stdout, "Got timeframe request!");
    // A fresh handle per request means a configuration change takes effect for the next request
    // without restarting the worker.
    auto handle = make_request_handle(co_await asio::this_coro::executor);
    if (!handle) {
        write_console(stderr, handle.error());
        co_return;
    }
    // On a fetch error nothing is posted; pages stored before the error stay in the store for
    // later requests.
    if (auto fetched = co_await fetch_time_entries(store, *handle, cancel, range); !fetched) {
        write_console(stderr, "Problem while fetching time entries: " +
                                  open_project_error_report(fetched.error()) + "\n");
        co_return;
    }
    // The first post shows the rows before any work package is fetched, so rows whose work package
    // is not stored yet carry an empty reference and no subject.
    auto rows = collect_rows(store, range);
    if (!rows) {
        write_console(stderr, "Unable to build the time-entry rows: " + rows.error() + "\n");
        co_return;
    }
    (void)post_time_entries(model, TimeEntriesUpdate{std::move(*rows), cancel});

    // A work-package failure does not end the task: the rows are rebuilt and posted with whatever
    // work packages did arrive.
    if (auto fetched = co_await fetch_missing_work_packages(store, *handle, cancel, range);
        !fetched) {
        write_console(stderr, "Problem while fetching work packages: " +
                                  open_project_error_report(fetched.error()) + "\n");
    }
    // cancel was copied into the first update and is moved here, into the last one.
    rows = collect_rows(store, range);
    if (!rows) {
        write_console(stderr, "Unable to build the time-entry rows: " + rows.error() + "\n");
        co_return;
    }
    (void)post_time_entries(model, TimeEntriesUpdate{std::move(*rows), std::move(cancel)});
}

asio::awaitable<void> handle_proto_invoices_request(SharedStore store,
                                                    ProtoInvoicesModelHandle model,
                                                    ExportRange range, CancellationToken cancel) {
    write_console(stdout, "Got proto invoice timeframe request!");
    auto handle = make_request_handle(co_await asio::this_coro::executor);
    if (!handle) {
        write_console(stderr, handle.error());
        co_return;
    }
    if (auto fetched = co_await fetch_time_entries(store, *handle, cancel, range); !fetched) {
        write_console(stderr, "Problem while fetching time entries: " +
                                  open_project_error_report(fetched.error()) + "\n");
        co_return;
    }
    // Unlike the time-entries task, nothing is posted before the work packages, so the proto
    // invoices are built only once.
    if (auto fetched = co_await fetch_missing_work_packages(store, *handle, cancel, range);
        !fetched) {
        write_console(stderr, "Problem while fetching work packages: " +
                                  open_project_error_report(fetched.error()) + "\n");
    }
    // Entries whose work package is still missing after a failed fetch fall into the group with
    // the empty reference.
    auto proto_invoices = collect_proto_invoices(store, range);
    if (!proto_invoices) {
        write_console(stderr,
                      "Unable to build the proto invoices: " + proto_invoices.error() + "\n");
        co_return;
    }
    (void)post_proto_invoices(model,
                              ProtoInvoicesUpdate{std::move(*proto_invoices), std::move(cancel)});
}

}  // namespace ferndocket
