// A soak of the worker: many requests of both kinds against the stand-in while its answers fail
// at random (error statuses, wrong or missing content types, truncated bodies, dropped
// connections, slow answers, answers that never come until the server lets the connection go,
// bodies that never end),
// with tokens cancelled and models destroyed at random moments. Every request must end either
// with all its updates posted or with its failure on standard error, and may stay pending only
// while the server holds its connection; the store may only ever hold records that the server
// answered whole; and once the faults stop, the worker must serve complete, correct answers.
//
// FERNDOCKET_SOAK_REQUESTS sets the number of requests, FERNDOCKET_SOAK_SEED replays a run (the
// seed is printed at the start), FERNDOCKET_SOAK_DEADLINE_SECONDS bounds the run and
// FERNDOCKET_SOAK_OUTPUT names a directory that keeps what the worker wrote.

#include "gui/console_output.hpp"
#include "gui/open_project_worker.hpp"
#include "tests/gui/worker_test_support.hpp"
#include "tests/soak/soak_console.hpp"
#include "tests/soak/soak_reference.hpp"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef FERNDOCKET_SOAK_DEFAULT_REQUESTS
#define FERNDOCKET_SOAK_DEFAULT_REQUESTS 200
#endif
#ifndef FERNDOCKET_SOAK_MS_PER_REQUEST
#define FERNDOCKET_SOAK_MS_PER_REQUEST 100
#endif

#if defined(__SANITIZE_THREAD__)
// Qt hands each posted update to the models' thread under its own locks, which ThreadSanitizer
// cannot see, so every delivery looks like a race; tests/tsan.supp suppresses those. Before it
// does, the sanitizer compares the race's address with every address it has reported so far, and
// with thousands of deliveries at new addresses that comparison takes nearly all the run's time.
// Reports that are not suppressed still end the run at the first one (halt_on_error).
extern "C" const char* __tsan_default_options() {
    return "suppress_equal_addresses=0";
}
#endif

namespace ferndocket {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<uint64_t> environment_number(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*end != '\0') {
        ADD_FAILURE() << name << " is not a number: " << text;
        return std::nullopt;
    }
    return value;
}

size_t requests_to_send() {
    return environment_number("FERNDOCKET_SOAK_REQUESTS")
        .value_or(FERNDOCKET_SOAK_DEFAULT_REQUESTS);
}

uint64_t soak_seed() {
    if (const auto seed = environment_number("FERNDOCKET_SOAK_SEED")) return *seed;
    return std::random_device()() % 1'000'000'000;
}

std::chrono::seconds soak_deadline(size_t requests) {
    if (const auto seconds = environment_number("FERNDOCKET_SOAK_DEADLINE_SECONDS")) {
        return std::chrono::seconds(*seconds);
    }
    return std::chrono::seconds(60 + requests * FERNDOCKET_SOAK_MS_PER_REQUEST / 1000);
}

// A year of time entries over a thousand work packages: 100 pages of 20 for the whole year, and
// work packages to fetch for a good part of the soak.
constexpr size_t kTimeEntries = 2000;

std::vector<std::string> data_arguments(uint64_t seed) {
    return {"--generate",  std::to_string(kTimeEntries) + ":1000",
            "--seed",      std::to_string(seed),
            "--from",      "2024-01-01",
            "--to",        "2024-12-31",
            "--log-limit", "100"};
}

// In force for the whole soak except its quiet phases: each time-entry page fails with about
// 4 %, each work package with about 13 %, and some answers are slow.
const std::vector<std::string> kBaseFaults = {
    "time_entries:status=500,rate=0.01",
    "time_entries:content-type=text/html; charset=utf-8,rate=0.005",
    "time_entries:no-content-type,rate=0.004",
    "time_entries:truncate,rate=0.008",
    "time_entries:drop,rate=0.006",
    "time_entries:rate=0.003,body={\"_type\":\"Collection\",\"total\":3",
    "time_entries:delay-ms=40,rate=0.03",
    "time_entries:stall,rate=0.004",
    "time_entries:endless,rate=0.002",
    "work_packages/:status=500,rate=0.03",
    "work_packages/:content-type=application/json,rate=0.02",
    "work_packages/:no-content-type,rate=0.01",
    "work_packages/:truncate,rate=0.03",
    "work_packages/:drop,rate=0.02",
    "work_packages/:rate=0.01,body={\"_type\":\"WorkPackage\",\"id\":",
    "work_packages/:delay-ms=60,rate=0.05",
    "work_packages/:stall,rate=0.006",
    "work_packages/:endless,rate=0.002",
};

// Added now and then at run time: a short storm of one kind of failure.
const std::vector<std::string> kBurstFaults = {
    "time_entries:status=503,times=12",     "time_entries:drop,times=8",
    "time_entries:truncate,times=8",        "time_entries:content-type=text/plain,times=6",
    "time_entries:delay-ms=150,times=30",   "work_packages/:status=500,times=25",
    "work_packages/:truncate,times=15",     "work_packages/:no-content-type,times=10",
    "work_packages/:delay-ms=150,times=40", "work_packages/:drop,times=12",
    "time_entries:stall,times=4",           "work_packages/:stall,times=6",
    "time_entries:endless,times=2",         "work_packages/:huge,times=4",
};

// How long the stand-in holds a stalled connection at most before the soak makes it let go (by
// clearing its faults, which closes held connections without an answer).
constexpr auto kStallRelease = std::chrono::milliseconds(150);

// Ends the process when the soak has not ended in time: a hang must fail the run, not stall it.
class Watchdog {
public:
    Watchdog(Clock::duration limit, std::string context)
        : context_(std::move(context)), stderr_copy_(::dup(STDERR_FILENO)) {
        thread_ = std::thread([this, deadline = Clock::now() + limit] {
            std::unique_lock lock(mutex_);
            if (done_changed_.wait_until(lock, deadline, [this] { return done_; })) return;
            const std::string text = "\nThe worker soak did not end in time (" + context_ +
                                     "); last seen: " + status_ + "\n";
            (void)!::write(stderr_copy_, text.data(), text.size());
            std::_Exit(1);
        });
    }
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        thread_.join();
        ::close(stderr_copy_);
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void set_status(std::string status) {
        std::lock_guard lock(mutex_);
        status_ = std::move(status);
    }

private:
    std::string context_;
    int stderr_copy_;
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::string status_ = "starting";
    std::thread thread_;
};

// Qt's messages during the soak; none is expected.
std::mutex g_qt_messages_lock;
std::vector<std::string>* g_qt_messages = nullptr;

void record_qt_message(QtMsgType, const QMessageLogContext&, const QString& message) {
    std::lock_guard lock(g_qt_messages_lock);
    if (g_qt_messages != nullptr) g_qt_messages->push_back(message.toStdString());
}

class QtMessages {
public:
    QtMessages() {
        std::lock_guard lock(g_qt_messages_lock);
        g_qt_messages = &messages_;
        previous_ = qInstallMessageHandler(record_qt_message);
    }
    ~QtMessages() {
        qInstallMessageHandler(previous_);
        std::lock_guard lock(g_qt_messages_lock);
        g_qt_messages = nullptr;
    }
    std::vector<std::string> take() {
        std::lock_guard lock(g_qt_messages_lock);
        return std::move(messages_);
    }

private:
    std::vector<std::string> messages_;
    QtMessageHandler previous_ = nullptr;
};

// Small models on the test's thread that hand every update to the soak.
class SoakTimeEntriesModel : public QObject, public TimeEntriesReceiver {
public:
    explicit SoakTimeEntriesModel(std::function<void(TimeEntriesUpdate)> receive)
        : receive_(std::move(receive)), guard_(static_cast<TimeEntriesReceiver*>(this), this) {}
    ~SoakTimeEntriesModel() override { guard_.clear(); }
    void finish_reload(TimeEntriesUpdate update) override { receive_(std::move(update)); }
    [[nodiscard]] TimeEntriesModelHandle thread_handle() const { return guard_.thread_handle(); }

private:
    std::function<void(TimeEntriesUpdate)> receive_;
    ModelGuard<TimeEntriesReceiver> guard_;
};

class SoakProtoInvoicesModel : public QObject, public ProtoInvoicesReceiver {
public:
    explicit SoakProtoInvoicesModel(std::function<void(ProtoInvoicesUpdate)> receive)
        : receive_(std::move(receive)), guard_(static_cast<ProtoInvoicesReceiver*>(this), this) {}
    ~SoakProtoInvoicesModel() override { guard_.clear(); }
    void finish_reload(ProtoInvoicesUpdate update) override { receive_(std::move(update)); }
    [[nodiscard]] ProtoInvoicesModelHandle thread_handle() const { return guard_.thread_handle(); }

private:
    std::function<void(ProtoInvoicesUpdate)> receive_;
    ModelGuard<ProtoInvoicesReceiver> guard_;
};

enum class Kind { TimeEntries, ProtoInvoices };

// How a request ended, as far as the test's thread can see it.
enum class Outcome {
    Running,
    Posted,     // every update arrived (before its model was destroyed, if it was)
    Failed,     // its model is alive and got nothing: a failure must have been printed
    Partial,    // a time-entries request that ended after its first update
    Destroyed,  // its model went away before all updates arrived: posted or failed, unseen
};

// One request of the soak and what became of it.
struct Tracked {
    size_t id = 0;
    Kind kind = Kind::TimeEntries;
    std::optional<ExportRange> range;
    CancellationToken cancel;
    std::unique_ptr<QObject> model;
    std::optional<Clock::time_point> cancel_at;
    std::optional<Clock::time_point> destroy_at;
    bool destroy_after_first_update = false;

    size_t delivered = 0;
    bool destroyed = false;
    size_t delivered_when_destroyed = 0;
    std::atomic<bool> task_ended{false};  // set by the request task as its last step
    bool end_seen = false;
    Outcome outcome = Outcome::Running;

    [[nodiscard]] size_t expected_updates() const { return kind == Kind::TimeEntries ? 2 : 1; }
    [[nodiscard]] std::string name() const {
        return "request " + std::to_string(id) +
               (kind == Kind::TimeEntries ? " (time entries, " : " (proto invoices, ") +
               soak::range_key(range) + ")";
    }
};

struct SoakJob {
    Tracked* tracked;
    WorkerRequest request;
};

// The worker's loop on a channel, runtime and store of the test's own: one task per request,
// each running handle_request as the worker does, then telling the test that it has ended.
class SoakWorker {
public:
    SoakWorker(SharedStore store, size_t threads) {
        auto [sender, receiver] = make_bounded_channel<SoakJob>(WORKER_CHANNEL_CAPACITY);
        sender_.emplace(std::move(sender));
        auto runtime = WorkerRuntime::start(threads);
        if (!runtime) throw std::runtime_error("runtime: " + runtime.error());
        runtime_ = std::move(*runtime);
        loop_ =
            std::thread([this, store = std::move(store), receiver = std::move(receiver)]() mutable {
                while (std::optional<SoakJob> job = receiver.receive()) {
                    runtime_->spawn(run_job(store, std::move(*job)));
                }
            });
    }
    ~SoakWorker() { finish(); }

    // handle_request as the worker runs it, then telling the test that it has ended.
    static asio::awaitable<void> run_job(SharedStore store, SoakJob job) {
        try {
            co_await handle_request(std::move(store), std::move(job.request));
        } catch (const std::exception& exception) {
            write_console(stderr, std::string("A request task failed: ") + exception.what() + "\n");
        }
        job.tracked->task_ended.store(true, std::memory_order_release);
    }
    SoakWorker(const SoakWorker&) = delete;
    SoakWorker& operator=(const SoakWorker&) = delete;

    // Blocks while the channel is full, like the models' sends.
    void send(SoakJob job) {
        if (sender_->send(std::move(job))) throw std::runtime_error("the soak worker is gone");
    }

    // Closes the channel and waits for the loop and every task.
    void finish() {
        sender_.reset();
        if (loop_.joinable()) loop_.join();
        if (runtime_) runtime_->join();
    }

private:
    std::optional<ChannelSender<SoakJob>> sender_;
    std::unique_ptr<WorkerRuntime> runtime_;
    std::thread loop_;
};

CivilDate add_days(CivilDate date, int days) {
    return CivilDate(std::chrono::sys_days(date) + std::chrono::days(days));
}

// Drives the soak from the test's thread, between runs of Qt's event loop.
class Soak {
public:
    Soak(uint64_t seed, size_t requests, SoakWorker& worker, test::StandinProcess& standin,
         const soak::ReferenceData& reference, Watchdog& watchdog)
        : random_(seed),
          requests_(requests),
          worker_(worker),
          standin_(standin),
          reference_(reference),
          watchdog_(watchdog),
          fault_period_(std::max<size_t>(20, requests / 12)),
          next_fault_change_(fault_period_) {}

    // Runs until every request has ended or `deadline` has passed; false on the deadline. Qt's
    // event loop delivers the updates between the steps. The steps themselves run outside Qt's
    // event dispatch: ThreadSanitizer is told to overlook races under QtCore's frames (it cannot
    // see Qt's locks), and so still sees what the soak does on the models' thread.
    bool run(Clock::time_point deadline) {
        deadline_ = deadline;
        while (!step()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return !timed_out_;
    }

    // The stand-in's faults stay as they are from now on.
    void stop_changing_faults() { changing_faults_ = false; }

    // A request of the test's own, outside the random schedule.
    Tracked& send(Kind kind, std::optional<ExportRange> range) {
        Tracked& tracked = create(kind, std::move(range));
        dispatch(tracked);
        return tracked;
    }

    [[nodiscard]] const std::vector<std::unique_ptr<Tracked>>& tracked() const { return all_; }
    // How often held connections were let go.
    [[nodiscard]] size_t stall_releases() const { return stall_releases_; }
    [[nodiscard]] std::vector<std::string> take_problems() { return std::move(problems_); }
    [[nodiscard]] std::string running_requests() const {
        std::string text;
        for (const Tracked* tracked : active_) {
            text += "\n  " + tracked->name() + ": " + std::to_string(tracked->delivered) +
                    " updates, task " + (tracked->task_ended ? "ended" : "running") +
                    (tracked->destroyed ? ", model destroyed" : "");
        }
        return text;
    }

    // The last updates of the test's own requests.
    std::vector<TimeEntry> last_time_entries;
    std::vector<ProtoInvoice> last_proto_invoices;

private:
    double chance() { return std::uniform_real_distribution<double>(0, 1)(random_); }
    int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    bool step() {
        const auto now = Clock::now();
        if (now > deadline_) {
            timed_out_ = true;
            return true;
        }
        change_faults();
        release_stalls();
        // Now and then more requests at once than the runtime has threads.
        const size_t room = chance() < 0.01 ? 40 : 24;
        for (int sends = 0; sent_ < requests_ && active_.size() < room && sends < 12; ++sends) {
            if (sends > 0 && chance() < 0.5) break;
            send_random();
        }
        for (Tracked* tracked : active_) {
            if (tracked->cancel_at && now >= *tracked->cancel_at) {
                tracked->cancel.cancel();
                tracked->cancel_at.reset();
            }
            if (tracked->destroy_at && now >= *tracked->destroy_at) destroy(*tracked);
        }
        // A task posts before it ends, so once its end was seen, the queued updates are delivered
        // here at the latest: then nothing more can arrive for it.
        QCoreApplication::sendPostedEvents();
        std::erase_if(active_, [this](Tracked* tracked) {
            if (tracked->end_seen) {
                conclude(*tracked);
                return true;
            }
            tracked->end_seen = tracked->task_ended.load(std::memory_order_acquire);
            return false;
        });
        if (++steps_ % 256 == 0) {
            watchdog_.set_status(std::to_string(sent_) + " of " + std::to_string(requests_) +
                                 " requests sent, running:" + running_requests());
        }
        return sent_ >= requests_ && active_.empty();
    }

    // Now and then the server lets its held connections go: each such request must then end with
    // its failure printed. Time-based, since stalled requests may keep new ones from being sent.
    void release_stalls() {
        const auto now = Clock::now();
        if (now < next_stall_release_) return;
        next_stall_release_ = now + kStallRelease;
        if (standin_.held_connections() == 0) return;
        standin_.clear_faults();
        if (changing_faults_ && !quiet_) {
            for (const std::string& fault : kBaseFaults) standin_.add_fault(fault);
        }
        ++stall_releases_;
    }

    void change_faults() {
        if (!changing_faults_ || sent_ < next_fault_change_) return;
        next_fault_change_ = sent_ + fault_period_;
        if (quiet_) {
            for (const std::string& fault : kBaseFaults) standin_.add_fault(fault);
            quiet_ = false;
        } else if (sent_ > requests_ / 3 && chance() < 0.25) {
            // Quiet phases come late, once most work packages have been asked for.
            standin_.clear_faults();
            quiet_ = true;
        } else if (chance() < 0.7) {
            standin_.add_fault(kBurstFaults[static_cast<size_t>(
                number(0, static_cast<int>(kBurstFaults.size()) - 1))]);
        }
    }

    std::optional<ExportRange> random_range(Kind kind) {
        if (kind == Kind::TimeEntries && chance() < 0.05) return std::nullopt;
        for (;;) {
            const double length_class = chance();
            const int length = length_class < 0.5    ? number(1, 31)
                               : length_class < 0.85 ? number(32, 120)
                                                     : number(121, 380);
            const CivilDate first =
                add_days(CivilDate{std::chrono::year(2024) / 1 / 1}, number(-20, 370));
            ExportRange range{first, add_days(first, length - 1)};
            if (chance() < 0.02) std::swap(range.first_day, range.last_day);
            // Each range once, so that a failure message names its request.
            if (used_ranges_.insert(soak::range_key(range)).second) return range;
        }
    }

    // A moment from now: mostly while the request's first pages are on the way, sometimes while
    // it waits for a slow answer or fetches work packages.
    Clock::time_point soon() {
        const double when = chance();
        const int microseconds = when < 0.5    ? number(0, 5'000)
                                 : when < 0.85 ? number(5'000, 50'000)
                                               : number(50'000, 400'000);
        return Clock::now() + std::chrono::microseconds(microseconds);
    }

    void send_random() {
        const Kind kind = chance() < 0.5 ? Kind::TimeEntries : Kind::ProtoInvoices;
        Tracked& tracked = create(kind, random_range(kind));
        const double cancel = chance();
        if (cancel < 0.05) {
            tracked.cancel.cancel();
        } else if (cancel < 0.25) {
            tracked.cancel_at = soon();
        }
        const double destroy = chance();
        const bool destroy_before_sending = destroy < 0.05;
        if (destroy >= 0.05 && destroy < 0.2) {
            tracked.destroy_at = soon();
        } else if (destroy >= 0.2 && destroy < 0.25) {
            tracked.destroy_after_first_update = true;
        }
        dispatch(tracked, destroy_before_sending);
    }

    Tracked& create(Kind kind, std::optional<ExportRange> range) {
        auto tracked = std::make_unique<Tracked>();
        tracked->id = all_.size() + 1;
        tracked->kind = kind;
        tracked->range = std::move(range);
        Tracked* raw = tracked.get();
        if (kind == Kind::TimeEntries) {
            tracked->model = std::make_unique<SoakTimeEntriesModel>(
                [this, raw](TimeEntriesUpdate update) { receive(*raw, std::move(update)); });
        } else {
            tracked->model = std::make_unique<SoakProtoInvoicesModel>(
                [this, raw](ProtoInvoicesUpdate update) { receive(*raw, std::move(update)); });
        }
        all_.push_back(std::move(tracked));
        return *raw;
    }

    void dispatch(Tracked& tracked, bool destroy_before_sending = false) {
        WorkerRequest request = [&]() -> WorkerRequest {
            if (tracked.kind == Kind::TimeEntries) {
                const auto& model = static_cast<const SoakTimeEntriesModel&>(*tracked.model);
                return TimeEntriesRequest{tracked.range, model.thread_handle(), tracked.cancel};
            }
            const auto& model = static_cast<const SoakProtoInvoicesModel&>(*tracked.model);
            return ProtoInvoicesRequest{model.thread_handle(), *tracked.range, tracked.cancel};
        }();
        if (destroy_before_sending) destroy(tracked);
        worker_.send(SoakJob{&tracked, std::move(request)});
        ++sent_;
        active_.push_back(&tracked);
    }

    void destroy(Tracked& tracked) {
        tracked.destroy_at.reset();
        if (tracked.destroyed) return;
        tracked.model.reset();
        tracked.destroyed = true;
        tracked.delivered_when_destroyed = tracked.delivered;
    }

    void receive(Tracked& tracked, TimeEntriesUpdate update) {
        ++tracked.delivered;
        if (tracked.delivered > 2) problem(tracked, "a third update arrived");
        // Unless cancelled, the request fetched every page of its range before posting.
        const bool complete = !update.cancel_token.is_cancelled();
        for (std::string& text : reference_.check_rows(update.rows, tracked.range, complete)) {
            problem(tracked, "update " + std::to_string(tracked.delivered) + ": " + text);
        }
        if (tracked.destroy_after_first_update) tracked.destroy_at = Clock::now();
        last_time_entries = std::move(update.rows);
    }

    void receive(Tracked& tracked, ProtoInvoicesUpdate update) {
        ++tracked.delivered;
        if (tracked.delivered > 1) problem(tracked, "a second update arrived");
        const bool complete = !update.cancel_token.is_cancelled();
        for (std::string& text :
             reference_.check_proto_invoices(update.rows, *tracked.range, complete)) {
            problem(tracked, text);
        }
        last_proto_invoices = std::move(update.rows);
    }

    void conclude(Tracked& tracked) {
        const size_t seen =
            tracked.destroyed ? tracked.delivered_when_destroyed : tracked.delivered;
        if (seen == tracked.expected_updates()) {
            tracked.outcome = Outcome::Posted;
        } else if (tracked.destroyed) {
            tracked.outcome = Outcome::Destroyed;
        } else if (seen == 0) {
            tracked.outcome = Outcome::Failed;
        } else {
            tracked.outcome = Outcome::Partial;
            problem(tracked, "its task ended after " + std::to_string(seen) + " of " +
                                 std::to_string(tracked.expected_updates()) + " updates");
        }
        destroy(tracked);
    }

    void problem(const Tracked& tracked, const std::string& text) {
        if (problems_.size() < 40) problems_.push_back(tracked.name() + ": " + text);
    }

    std::mt19937_64 random_;
    size_t requests_;
    SoakWorker& worker_;
    test::StandinProcess& standin_;
    const soak::ReferenceData& reference_;
    Watchdog& watchdog_;
    size_t fault_period_;
    Clock::time_point deadline_;
    bool timed_out_ = false;
    size_t sent_ = 0;
    size_t steps_ = 0;
    size_t stall_releases_ = 0;
    size_t next_fault_change_;
    bool quiet_ = false;
    Clock::time_point next_stall_release_ = Clock::now() + kStallRelease;
    bool changing_faults_ = true;
    std::set<std::string> used_ranges_;
    std::vector<std::unique_ptr<Tracked>> all_;
    std::vector<Tracked*> active_;
    std::vector<std::string> problems_;
};

// Checks that every request is accounted for by what reached its model and what the worker
// printed: a request whose model got nothing has exactly one failure message; one that got all
// its updates has none; one whose model was destroyed early has at most one.
void check_accounting(const std::vector<std::unique_ptr<Tracked>>& requests,
                      const std::string& err) {
    struct Group {
        size_t failed = 0;  // need a message each
        size_t unseen = 0;  // may have one each
        size_t messages = 0;
    };
    std::map<std::string, Group> groups;
    std::map<Outcome, size_t> outcomes;
    size_t cancelled = 0;
    for (const auto& tracked : requests) {
        Group& group = groups[soak::range_key(tracked->range)];
        ++outcomes[tracked->outcome];
        if (tracked->cancel.is_cancelled()) ++cancelled;
        if (tracked->outcome == Outcome::Failed) ++group.failed;
        if (tracked->outcome == Outcome::Destroyed) ++group.unseen;
        EXPECT_NE(tracked->outcome, Outcome::Running) << tracked->name();
    }

    size_t unattributed = 0;
    size_t work_package_reports = 0;
    std::vector<std::string> others;
    for (const std::string& message : soak::console_messages(err)) {
        switch (soak::message_kind(message)) {
            case soak::MessageKind::TimeEntriesFailed:
                if (const auto page = soak::failed_page_request(message)) {
                    const auto group = groups.find(soak::range_key(page->range));
                    if (group == groups.end()) {
                        ADD_FAILURE() << "a failure of no request that was sent: " << message;
                    } else {
                        ++group->second.messages;
                    }
                } else {
                    ++unattributed;
                }
                break;
            case soak::MessageKind::WorkPackagesFailed:
                ++work_package_reports;
                break;
            case soak::MessageKind::Other:
                if (others.size() < 10) others.push_back(message);
                break;
        }
    }
    EXPECT_TRUE(others.empty()) << "unexpected messages on standard error, the first:\n"
                                << testing::PrintToString(others);

    size_t messages = unattributed;
    size_t missing = 0;  // failed requests without a message of their own
    size_t room = 0;     // messages that unattributed ones may still stand for
    for (const auto& [key, group] : groups) {
        messages += group.messages;
        EXPECT_LE(group.messages, group.failed + group.unseen)
            << "more failure messages for " << key << " than requests that may have failed";
        if (group.messages < group.failed) missing += group.failed - group.messages;
        if (group.messages < group.failed + group.unseen) {
            room += group.failed + group.unseen - group.messages;
        }
    }
    EXPECT_GE(unattributed, missing) << "requests whose models got nothing and whose failure was "
                                        "not printed";
    EXPECT_LE(unattributed, room) << "failure messages that no request accounts for";

    std::printf(
        "[ soak     ] %zu requests: %zu posted everything, %zu failed, %zu lost their model "
        "early, %zu partial; %zu cancelled; %zu failure messages (%zu without URL), %zu "
        "work-package reports\n",
        requests.size(), outcomes[Outcome::Posted], outcomes[Outcome::Failed],
        outcomes[Outcome::Destroyed], outcomes[Outcome::Partial], cancelled, messages, unattributed,
        work_package_reports);
}

// With FERNDOCKET_SOAK_OUTPUT set to a directory, what the worker wrote during the soak is kept
// there as soak-stdout.txt and soak-stderr.txt, to look into a failed run.
void keep_output(const test::OutputCapture::Text& output) {
    const char* directory = std::getenv("FERNDOCKET_SOAK_OUTPUT");
    if (directory == nullptr || *directory == '\0') return;
    std::ofstream(std::string(directory) + "/soak-stdout.txt") << output.out;
    std::ofstream(std::string(directory) + "/soak-stderr.txt") << output.err;
}

SharedStore fetch_everything(const test::StandinProcess& standin) {
    const SharedStore store = create_store();
    const OpenProjectHandle handle = test::handle_for(standin);
    test::OutputCapture quiet;
    const auto entries =
        test::run_blocking(fetch_time_entries(store, handle, CancellationToken(), std::nullopt));
    const auto work_packages = test::run_blocking(
        fetch_missing_work_packages(store, handle, CancellationToken(), std::nullopt));
    const auto output = quiet.stop();
    if (!entries || !work_packages || !output.err.empty()) {
        throw std::runtime_error("the fault-free stand-in did not answer in full: " + output.err);
    }
    return store;
}

TEST(WorkerSoak, EveryRequestEndsAccountedForAndTheStoreHoldsOnlyWholeAnswers) {
    const uint64_t seed = soak_seed();
    const size_t requests = requests_to_send();
    const auto deadline = soak_deadline(requests);
    std::printf(
        "[ soak     ] seed %llu, %zu requests, deadline %llds (FERNDOCKET_SOAK_SEED=%llu "
        "FERNDOCKET_SOAK_REQUESTS=%zu replays it)\n",
        static_cast<unsigned long long>(seed), requests, static_cast<long long>(deadline.count()),
        static_cast<unsigned long long>(seed), requests);
    std::fflush(stdout);
    RecordProperty("seed", std::to_string(seed));
    SCOPED_TRACE("soak seed " + std::to_string(seed));
    const auto started = Clock::now();
    // The soft deadline ends the soak with a failure; the watchdog catches a worker that then
    // cannot be stopped.
    Watchdog watchdog(deadline + std::chrono::seconds(60), "seed " + std::to_string(seed));
    test::ensure_core_application();

    std::optional<soak::ReferenceData> reference;
    {
        test::StandinProcess clean(data_arguments(seed));
        reference.emplace(fetch_everything(clean));
    }
    ASSERT_EQ(reference->store().time_entries.size(), kTimeEntries);

    std::vector<std::string> standin_arguments = data_arguments(seed);
    for (const std::string& fault : kBaseFaults) {
        standin_arguments.push_back("--fault");
        standin_arguments.push_back(fault);
    }
    test::StandinProcess standin(standin_arguments);
    test::ConfigurationScope configuration(test::config_for(standin));
    QtMessages qt_messages;
    const SharedStore store = create_store();

    std::optional<test::OutputCapture> capture(std::in_place);
    SoakWorker worker(store, worker_runtime_threads());
    Soak soak(seed, requests, worker, standin, *reference, watchdog);
    const bool in_time = soak.run(started + deadline);
    if (!in_time) {
        const std::string running = soak.running_requests();
        worker.finish();  // the tasks still refer to the soak's records
        keep_output(capture->stop());
        FAIL() << "the soak did not end within " << deadline.count()
               << "s; still running:" << running;
    }
    const auto output = capture->stop();
    const auto soak_ended = Clock::now();
    keep_output(output);

    for (const std::string& problem : soak.take_problems()) ADD_FAILURE() << problem;
    EXPECT_EQ(qt_messages.take(), std::vector<std::string>{});
    size_t time_entries_requests = 0;
    for (const auto& tracked : soak.tracked()) {
        if (tracked->kind == Kind::TimeEntries) ++time_entries_requests;
    }
    // Every task started: each writes its notice first.
    EXPECT_EQ(test::count_of(output.out, "Got timeframe request!"), time_entries_requests);
    EXPECT_EQ(test::count_of(output.out, "Got proto invoice timeframe request!"),
              requests - time_entries_requests);
    check_accounting(soak.tracked(), output.err);
    std::printf("[ soak     ] held connections let go %zu times\n", soak.stall_releases());
    {
        std::shared_lock lock(store->lock);
        for (const std::string& problem : reference->check_store(store->store, false)) {
            ADD_FAILURE() << "after the soak: " << problem;
        }
    }

    // Without faults, the worker answers in full, whatever the soak left in its store.
    soak.stop_changing_faults();
    standin.clear_faults();
    const ExportRange year{CivilDate{std::chrono::year(2024) / 1 / 1},
                           CivilDate{std::chrono::year(2024) / 12 / 31}};
    capture.emplace();
    Tracked& time_entries = soak.send(Kind::TimeEntries, year);
    Tracked& proto_invoices = soak.send(Kind::ProtoInvoices, year);
    const bool answered = soak.run(Clock::now() + std::chrono::seconds(60));
    const auto clean_output = capture->stop();
    ASSERT_TRUE(answered) << "the requests after the soak were not answered:"
                          << soak.running_requests();
    for (const std::string& problem : soak.take_problems()) ADD_FAILURE() << problem;
    EXPECT_EQ(clean_output.err, "");
    EXPECT_EQ(time_entries.outcome, Outcome::Posted);
    EXPECT_EQ(proto_invoices.outcome, Outcome::Posted);
    std::vector<std::string> got;
    for (const TimeEntry& row : soak.last_time_entries) got.push_back(soak::row_text(row));
    auto rows = collect_time_entry_rows(reference->store(), year);
    ASSERT_TRUE(rows) << rows.error();
    std::vector<std::string> expected;
    for (const TimeEntry& row : *rows) expected.push_back(soak::row_text(row));
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(got == expected) << "the time-entry rows after the soak differ from the server's";
    for (const std::string& problem :
         reference->check_exact_proto_invoices(soak.last_proto_invoices, year)) {
        ADD_FAILURE() << "after the soak: " << problem;
    }
    worker.finish();
    {
        std::shared_lock lock(store->lock);
        for (const std::string& problem : reference->check_store(store->store, true)) {
            ADD_FAILURE() << "at the end: " << problem;
        }
    }
    std::printf("[ soak     ] soak %.1fs, whole run %.1fs\n",
                std::chrono::duration<double>(soak_ended - started).count(),
                std::chrono::duration<double>(Clock::now() - started).count());
}

}  // namespace
}  // namespace ferndocket
