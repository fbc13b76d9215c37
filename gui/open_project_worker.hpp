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

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ferndocket {

// Threads of the worker's runtime. The request step blocks its thread until the server has
// answered, so this is how many requests can wait on the network at the same time; further
// tasks wait in the runtime's queue until a thread is free.
inline constexpr size_t WORKER_RUNTIME_THREADS = 32;

// The worker's runtime: an Asio I/O context (with its timers) run by a fixed set of threads, on
// which the request tasks run concurrently.
class WorkerRuntime {
public:
    // Fails with a message when the threads cannot be started; those already started are ended.
    [[nodiscard]] static Expected<std::unique_ptr<WorkerRuntime>, std::string> start(
        size_t threads);
    WorkerRuntime(const WorkerRuntime&) = delete;
    WorkerRuntime& operator=(const WorkerRuntime&) = delete;
    // Joins: waits for every task spawned before.
    ~WorkerRuntime();

    // Runs `task` on one of the runtime's threads, later; never waits for it.
    void spawn(std::function<void()> task);

    // Lets the threads end once every spawned task has run, and waits for them.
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

// One request task: dispatches by the request's kind. Runs on a runtime thread.
void handle_request(SharedStore store, WorkerRequest request);

// Fetches the time entries of `range` and the missing work packages, posting the rows twice:
// before and after the work packages.
void handle_time_entries_request(SharedStore store, std::optional<ExportRange> range,
                                 TimeEntriesModelHandle model, CancellationToken cancel);

// Fetches the time entries of `range` and the missing work packages, then posts the range's
// proto invoices.
void handle_proto_invoices_request(SharedStore store, ProtoInvoicesModelHandle model,
                                   ExportRange range, CancellationToken cancel);

}  // namespace ferndocket
