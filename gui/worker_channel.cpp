#include "gui/worker_request.hpp"

namespace ferndocket {
namespace {

WorkerChannel* create_worker_channel() {
    auto [sender, receiver] = make_bounded_channel<WorkerRequest>(WORKER_CHANNEL_CAPACITY);
    // Never freed: the sending side must outlive every model and the worker.
    auto* channel = new WorkerChannel{std::move(sender), {}, {}};
    channel->receiver_slot.emplace(std::move(receiver));
    return channel;
}

}  // namespace

WorkerChannel& worker_channel() {
    static WorkerChannel* const WORKER_CHANNEL = create_worker_channel();
    return *WORKER_CHANNEL;
}

void send_worker_request(WorkerRequest request) {
    // A returned request means the worker is gone; it is released here without a report.
    (void)worker_channel().sender.send(std::move(request));
}

std::optional<ChannelReceiver<WorkerRequest>> take_worker_receiver() {
    WorkerChannel& channel = worker_channel();
    std::lock_guard lock(channel.receiver_slot_lock);
    std::optional<ChannelReceiver<WorkerRequest>> receiver = std::move(channel.receiver_slot);
    channel.receiver_slot.reset();
    return receiver;
}

}  // namespace ferndocket
