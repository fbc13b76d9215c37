#pragma once
// The worker: a thread that receives the table models' requests from WORKER_CHANNEL and runs
// each one as a task of its own on the worker's runtime, and the request tasks themselves, which
// fetch into the shared store and post their answers to the model that asked.

#include "gui/configuration.hpp"
#include "gui/model_updates.hpp"
#include "gui/open_project_store.hpp"
#include "gui/worker_request.hpp"
#include "support/bounded_channel.hpp"
#include "support/cancellation_token.hpp"
#include "support/expected.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace ferndocket {

// Threads of the worker's runtime: as many as the machine has cores, and at least 2. A request
// that waits for the network occupies none of them, so this bounds only how many requests do
// work (decode, store, build rows) at the same time.
[[nodiscard]] size_t worker_runtime_threads();

// The worker's runtime: an Asio I/O context (with its timers and socket reactor) run by a fixed
// set of threads, on which the request tasks run concurrently as coroutines.
class WorkerRuntime {
public:
    // Fails with a message when the threads cannot be started; those already started are ended.
    [[nodiscard]] static Expected<std::unique_ptr<WorkerRuntime>, std::string> start(
        size_t threads);
    WorkerRuntime(const WorkerRuntime&) = delete;
    WorkerRuntime& operator=(const WorkerRuntime&) = delete;
    // Joins: waits for every task spawned before.
    ~WorkerRuntime();

    // Starts `task` on the runtime and lets it go; never waits for it. What the task throws
    // ends that task only, with a line on standard error.
    void spawn(asio::awaitable<void> task);

    // Lets the threads end once every spawned task has ended, and waits for them.
    void join();

private:
    struct State;
    explicit WorkerRuntime(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The body of the worker thread: takes the receiving side of WORKER_CHANNEL, starts the runtime
// and serves requests until the channel is closed, which does not happen while the program runs.
void run_worker_thread();

// The worker's loop: creates the store, then starts one task on `runtime` per received request
// without ever waiting for one. Returns when the channel is closed.
void run_worker(ChannelReceiver<WorkerRequest> receiver, WorkerRuntime& runtime);

// One request task: dispatches by the request's kind. Runs on the runtime's threads; while it
// waits for the network it occupies none.
[[nodiscard]] asio::awaitable<void> handle_request(SharedStore store, WorkerRequest request);

// Fetches the time entries of `range` and the missing work packages, posting the rows twice:
// before and after the work packages.
[[nodiscard]] asio::awaitable<void> handle_time_entries_request(SharedStore store,
                                                                std::optional<ExportRange> range,
                                                                TimeEntriesModelHandle model,
                                                                CancellationToken cancel);

// Fetches the time entries of `range` and the missing work packages, then posts the range's
// proto invoices.
[[nodiscard]] asio::awaitable<void> handle_proto_invoices_request(SharedStore store,
                                                                  ProtoInvoicesModelHandle model,
                                                                  ExportRange range,
                                                                  CancellationToken cancel);

}  // namespace ferndocket
