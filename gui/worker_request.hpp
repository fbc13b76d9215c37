#pragma once
// Requests from the table models to the worker, and the process-wide channel that carries them.

#include "gui/configuration.hpp"
#include "gui/model_updates.hpp"
#include "support/bounded_channel.hpp"
#include "support/cancellation_token.hpp"

#include <mutex>
#include <optional>
#include <variant>

namespace ferndocket {

struct TimeEntriesRequest {
    std::optional<ExportRange> range;
    TimeEntriesModelHandle model;
    CancellationToken cancel;
};

struct ProtoInvoicesRequest {
    ProtoInvoicesModelHandle model;
    ExportRange range;
    CancellationToken cancel;
};

using WorkerRequest = std::variant<TimeEntriesRequest, ProtoInvoicesRequest>;

inline constexpr size_t WORKER_CHANNEL_CAPACITY = 10;

// The sending side lives for the whole process; the receiving side waits in its slot until the
// worker thread takes it out.
struct WorkerChannel {
    ChannelSender<WorkerRequest> sender;
    std::mutex receiver_slot_lock;
    std::optional<ChannelReceiver<WorkerRequest>> receiver_slot;
};

// WORKER_CHANNEL, created on first use by whichever thread comes first.
[[nodiscard]] WorkerChannel& worker_channel();

// Blocking send from the GUI thread; the request is dropped silently when the worker is gone.
void send_worker_request(WorkerRequest request);

// Takes the receiving side out of its slot; none when it was taken before.
[[nodiscard]] std::optional<ChannelReceiver<WorkerRequest>> take_worker_receiver();

}  // namespace ferndocket
