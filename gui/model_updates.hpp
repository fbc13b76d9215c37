#pragma once
// What the worker posts to the two table models, and the interfaces through which the models
// receive it on their GUI thread.

#include "gui/model_thread_handle.hpp"
#include "gui/proto_invoice.hpp"
#include "gui/time_entry.hpp"
#include "support/cancellation_token.hpp"

#include <vector>

namespace ferndocket {

struct TimeEntriesUpdate {
    std::vector<TimeEntry> rows;
    CancellationToken cancel_token;
};

struct ProtoInvoicesUpdate {
    std::vector<ProtoInvoice> rows;
    CancellationToken cancel_token;
};

// Implemented by the time-entries model; runs on its GUI thread.
class TimeEntriesReceiver {
public:
    virtual void finish_reload(TimeEntriesUpdate update) = 0;

protected:
    ~TimeEntriesReceiver() = default;
};

// Implemented by the proto-invoices model; runs on its GUI thread.
class ProtoInvoicesReceiver {
public:
    virtual void finish_reload(ProtoInvoicesUpdate update) = 0;

protected:
    ~ProtoInvoicesReceiver() = default;
};

using TimeEntriesModelHandle = ModelThreadHandle<TimeEntriesReceiver>;
using ProtoInvoicesModelHandle = ModelThreadHandle<ProtoInvoicesReceiver>;

// Queue an update for the model's thread; the update is moved, never copied.
inline PostStatus post_time_entries(const TimeEntriesModelHandle& model, TimeEntriesUpdate update) {
    return model.queue([update = std::move(update)](TimeEntriesReceiver& receiver) mutable {
        receiver.finish_reload(std::move(update));
    });
}

inline PostStatus post_proto_invoices(const ProtoInvoicesModelHandle& model,
                                      ProtoInvoicesUpdate update) {
    return model.queue([update = std::move(update)](ProtoInvoicesReceiver& receiver) mutable {
        receiver.finish_reload(std::move(update));
    });
}

}  // namespace ferndocket
