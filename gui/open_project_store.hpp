#pragma once
// The worker's cache of what the OpenProject server answered: time entries by id, work packages
// by href key, and the descriptions of accounting references. It only grows.

#include "gui/configuration.hpp"
#include "gui/time_entry.hpp"
#include "openproject/handle.hpp"
#include "openproject/open_project_error.hpp"
#include "openproject/records.hpp"
#include "support/cancellation_token.hpp"
#include "support/expected.hpp"
#include "support/url.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ferndocket {

// The custom field whose link title carries a work package's accounting reference.
inline constexpr int64_t ACCOUNTING_REFERENCE_CUSTOM_FIELD = 4;

struct OpenProjectStore {
    std::optional<int64_t> custom_field_number;
    std::unordered_map<uint64_t, OpenProjectTimeEntry> time_entries;
    // Keyed by "/api/v3/work_packages/{id}".
    std::unordered_map<std::string, OpenProjectWorkPackage> work_packages;
    std::unordered_map<std::string, std::string> reference_descriptions;
    std::optional<RateRules> rate_rules;
    // The API base of the server whose time entries the store holds, as the last fetch saw it:
    // an href that is a whole URL names a work package of that server only on its origin.
    std::optional<Url> api_base;
    // The ids of `time_entries` by the day they were spent on, kept by insert_time_entry, so that
    // the entries of a range are found without visiting every entry of a store that only grows.
    std::map<CivilDate, std::vector<uint64_t>> time_entry_days;
    // One copy of each distinct link of the entries that insert_time_entry stored: entries of
    // the same project, user, activity or work package share it instead of a copy each.
    SharedValuePool<OpenProjectLink, OpenProjectLinkHash> time_entry_links;
};

// The store behind its one read-write lock, shared by the worker loop and every request task.
struct LockedStore {
    std::shared_mutex lock;
    OpenProjectStore store;
};
using SharedStore = std::shared_ptr<LockedStore>;

// Empty maps, custom field 4, rate rules present.
[[nodiscard]] SharedStore create_store();

// Both are called with the store's write lock held. A newer copy replaces the older one (and
// moves to its new day). A time entry's links are stored as the copies in `time_entry_links`.
void insert_time_entry(OpenProjectStore& store, OpenProjectTimeEntry entry);
void insert_work_package(OpenProjectStore& store, OpenProjectWorkPackage work_package);

// The stored time entries spent within `range`, both ends included, day by day. Call with the
// store's read lock held; the pointers are valid until the store is next written.
[[nodiscard]] std::vector<const OpenProjectTimeEntry*> time_entries_in(
    const OpenProjectStore& store, const ExportRange& range);

// Starts loading the entry that a loop over the result of time_entries_in reaches some steps
// after `index`. The entries lie scattered over the store's memory, and waiting for each in turn
// costs more than the rest of the loop: loads started early overlap.
inline void prefetch_ahead(const std::vector<const OpenProjectTimeEntry*>& entries, size_t index) {
    constexpr size_t AHEAD = 8;
    constexpr size_t CACHE_LINE = 64;
    if (index + AHEAD >= entries.size()) return;
    const char* entry = reinterpret_cast<const char*>(entries[index + AHEAD]);
    for (size_t offset = 0; offset < sizeof(OpenProjectTimeEntry); offset += CACHE_LINE) {
        __builtin_prefetch(entry + offset);
    }
}

// The key under which the work package an href names is filed: the href's path ending
// "/api/v3/work_packages/{id}", whatever prefix, scheme or host come before it, so that a server
// under a path prefix finds its work packages too. None for an href that names no work package.
[[nodiscard]] std::optional<std::string> work_package_key(std::string_view href);

// work_package_key of an href that names a work package of the server at `api_base`: a path,
// which stays on the server's origin, or a URL on that origin. None for an href of another
// origin, and for a URL when the server is not known.
[[nodiscard]] std::optional<std::string> server_work_package_key(
    std::string_view href, const std::optional<Url>& api_base);

// The accounting reference and its description from a work package's custom-field link title:
// split at the first space. None when the link is missing, not a single link or has no title.
struct ReferenceTitle {
    std::string reference;
    std::optional<std::string> description;  // none when the title has no space
};
[[nodiscard]] std::optional<ReferenceTitle> reference_title(
    const OpenProjectWorkPackage& work_package, std::optional<int64_t> custom_field_number);

// Fetches the time entries of `range` (all of them without a range) page by page into the store.
// The first page is always asked for; further pages while the server's own numbers say there are
// more (total > offset × pageSize, modulo 2^64) and `cancel` is not cancelled. Paging also ends,
// with a line on standard error, when a page is empty, when the server reports a page size of 0,
// or when a page brings no time entry that this fetch has not seen before (a server that ignores
// the offset). Returns the first request error; the pages stored before it stay. Takes the
// store's write lock once per page, never while a request is on the network. A page is stored
// while the request for the next one is on its way.
[[nodiscard]] asio::awaitable<Expected<void, OpenProjectError>> fetch_time_entries(
    SharedStore store, const OpenProjectHandle& handle, CancellationToken cancel,
    std::optional<ExportRange> range);

// Fetches, one after another, the work packages of the stored time entries of `range` (of every
// stored entry without a range) that the store does not hold. Before each fetch it stops if
// `cancel` is cancelled and skips a work package that meanwhile arrived. An href that names no
// work package of the handle's server is skipped with a line on standard error. Writes
// "Requesting missing {href} ..." and "Work package data: {debug form}" to standard output. A
// fetched work package is printed and stored while the request for the next one is on its way.
// Returns the first request error; the work packages stored before it stay.
[[nodiscard]] asio::awaitable<Expected<void, OpenProjectError>> fetch_missing_work_packages(
    SharedStore store, const OpenProjectHandle& handle, CancellationToken cancel,
    std::optional<ExportRange> range);

}  // namespace ferndocket
