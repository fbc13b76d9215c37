// The store as the worker's request tasks use it at once: several threads build rows and proto
// invoices under the read lock and take copies of entries away, while another thread puts newer
// copies in under the write lock. The entries share their links, inside the store and with the
// copies taken away; the thread sanitizer run checks that nothing of it races.

#include "gui/open_project_store.hpp"
#include "gui/proto_invoices.hpp"
#include "tests/gui/store_fixtures.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace ferndocket {
namespace {

using namespace testing_fixtures;

constexpr uint64_t kEntries = 200;
const char* const kUsers[] = {"Jana Beispiel", "Anna Müller", "Günter Groß"};

OpenProjectTimeEntry entry(uint64_t id, int round) {
    auto made = time_entry(id, date(2024, 3, 1 + id % 28), hours_minutes(1 + id % 3),
                           "/api/v3/work_packages/" + std::to_string(1 + (id + round) % 5));
    made._links.user = titled(kUsers[(id + round) % 3]);
    return made;
}

TEST(WorkerSharedStoreTest, RowsAndCopiesAreBuiltWhileNewerCopiesArrive) {
    const SharedStore shared = create_store();
    {
        std::unique_lock lock(shared->lock);
        for (uint64_t id = 1; id <= 5; ++id) {
            insert_work_package(shared->store, work_package(id, titled_link("4711 Bauhof")));
        }
        for (uint64_t id = 1; id <= kEntries; ++id) insert_time_entry(shared->store, entry(id, 0));
    }
    const ExportRange march{date(2024, 3, 1), date(2024, 3, 31)};

    std::thread writer([&] {
        for (int round = 1; round <= 30; ++round) {
            std::unique_lock lock(shared->lock);
            for (uint64_t id = 1; id <= kEntries; ++id) {
                insert_time_entry(shared->store, entry(id, round));
            }
        }
    });
    std::vector<std::thread> readers;
    std::vector<std::string> failures(3);
    for (size_t reader = 0; reader < failures.size(); ++reader) {
        readers.emplace_back([&, reader] {
            std::vector<OpenProjectTimeEntry> taken;
            for (int round = 0; round < 30; ++round) {
                {
                    std::shared_lock lock(shared->lock);
                    const auto rows = collect_time_entry_rows(shared->store, march);
                    const auto invoices = compute_proto_invoices(shared->store, march);
                    if (!rows || rows->size() != kEntries || !invoices || invoices->size() != 1) {
                        failures[reader] = "rows or proto invoices did not come out";
                    }
                    taken.push_back(shared->store.time_entries.at(1 + round % kEntries));
                }
                // Read and drop copies without the lock, as the store may drop its own copies.
                for (const OpenProjectTimeEntry& copy : taken) {
                    if (!copy._links.user || !(*copy._links.user)->title) {
                        failures[reader] = "a copy lost its user";
                    }
                }
                if (taken.size() > 5) taken.erase(taken.begin());
            }
        });
    }
    writer.join();
    for (std::thread& reader : readers) reader.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");

    std::shared_lock lock(shared->lock);
    const auto rows = collect_time_entry_rows(shared->store, march);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), kEntries);
    for (uint64_t id = 1; id <= kEntries; ++id) {
        EXPECT_EQ(shared->store.time_entries.at(id), entry(id, 30)) << id;
    }
}

}  // namespace
}  // namespace ferndocket
