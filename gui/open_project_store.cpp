#include "gui/open_project_store.hpp"

#include "gui/console_output.hpp"
#include "openproject/debug_form.hpp"
#include "openproject/url_parameters.hpp"
#include "support/quoted.hpp"

#include <charconv>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ferndocket {
namespace {

UrlParameters page_parameters(uint64_t page, const std::optional<ExportRange>& range) {
    UrlParameters parameters{.offset = page};
    if (!range) return parameters;
    FilterSet filter_set;
    filter_set.spent_on = Filter<DateOperator>{
        DateOperator::BetweenDates,
        {format_civil_date(range->first_day), format_civil_date(range->last_day)}};
    return set_filters(std::move(parameters), {filter_set});
}

// Why paging stops although the server's numbers ask for another page; none when it may go on.
std::optional<std::string> paging_anomaly(const OpenProjectCollection& page, bool brought_new) {
    if (page.page_size == 0) return "the server reports a page size of 0";
    if (page._embedded.elements.empty()) {
        return "the page is empty although the server reports " + std::to_string(page.total) +
               " time entries in total";
    }
    if (!brought_new) return "it brought no time entry that earlier pages had not brought";
    return std::nullopt;
}

// Stores a page of time entries of the server at `api_base` under one write-lock hold and
// empties the list.
void store_time_entries(LockedStore& store, std::vector<OpenProjectTimeEntry>& entries,
                        const Url& api_base) {
    if (entries.empty()) return;
    std::unique_lock lock(store.lock);
    if (store.store.api_base != api_base) store.store.api_base = api_base;
    for (OpenProjectTimeEntry& entry : entries) insert_time_entry(store.store, std::move(entry));
    entries.clear();
}

// Prints a fetched work package and stores it; nothing when there is none.
void store_work_package(LockedStore& store, std::optional<CheckedWorkPackage>& work_package) {
    if (!work_package) return;
    OpenProjectWorkPackage complete = std::move(*work_package).complete();
    work_package.reset();
    write_console(stdout, "Work package data: " + debug_form(complete) + "\n");
    std::unique_lock lock(store.lock);
    insert_work_package(store.store, std::move(complete));
}

}  // namespace

SharedStore create_store() {
    auto shared = std::make_shared<LockedStore>();
    shared->store.custom_field_number = ACCOUNTING_REFERENCE_CUSTOM_FIELD;
    shared->store.rate_rules = RateRules{};
    return shared;
}

void insert_time_entry(OpenProjectStore& store, OpenProjectTimeEntry entry) {
    OpenProjectTimeEntryLinks& links = entry._links;
    links.project = store.time_entry_links.share(std::move(links.project));
    for (auto* link : {&links.work_package, &links.entity, &links.user, &links.activity}) {
        if (*link) **link = store.time_entry_links.share(std::move(**link));
    }
    const uint64_t id = entry.id;
    const CivilDate day = entry.spent_on;
    const auto [stored, inserted] = store.time_entries.try_emplace(id);
    if (!inserted && stored->second.spent_on != day) {
        const auto old_day = store.time_entry_days.find(stored->second.spent_on);
        if (old_day != store.time_entry_days.end()) {
            std::vector<uint64_t>& ids = old_day->second;
            std::erase(ids, id);
            if (ids.empty()) store.time_entry_days.erase(old_day);
        }
    }
    if (inserted || stored->second.spent_on != day) store.time_entry_days[day].push_back(id);
    stored->second = std::move(entry);
}

void insert_work_package(OpenProjectStore& store, OpenProjectWorkPackage work_package) {
    if (auto title = reference_title(work_package, store.custom_field_number);
        title && title->description) {
        store.reference_descriptions.insert_or_assign(std::move(title->reference),
                                                      std::move(*title->description));
    }
    std::string key = format_work_package_href(work_package);
    store.work_packages.insert_or_assign(std::move(key), std::move(work_package));
}

asio::awaitable<Expected<void, OpenProjectError>> fetch_time_entries(
    SharedStore store, const OpenProjectHandle& handle, CancellationToken cancel,
    std::optional<ExportRange> range) {
    // The ids this fetch has received, to notice a server that answers every page alike.
    std::unordered_set<uint64_t> seen;
    // The page before, stored while the request for the next one is on its way, and at the
    // latest before the fetch returns.
    std::vector<OpenProjectTimeEntry> unstored;
    for (uint64_t page = 1;; ++page) {
        auto request = start_request<OpenProjectCollection>(handle, "time_entries",
                                                            page_parameters(page, range));
        store_time_entries(*store, unstored, handle.api_base);
        auto answer = co_await request.answer();
        if (!answer) co_return Unexpected(std::move(answer).error());
        OpenProjectCollection& collection = *answer;
        bool brought_new = false;
        for (const OpenProjectTimeEntry& entry : collection._embedded.elements) {
            brought_new |= seen.insert(entry.id).second;
        }
        // Unsigned arithmetic: the product wraps modulo 2^64 as the server's numbers demand.
        const bool go_on =
            collection.total > collection.offset * collection.page_size && !cancel.is_cancelled();
        const auto anomaly = go_on ? paging_anomaly(collection, brought_new) : std::nullopt;
        unstored = std::move(collection._embedded.elements);
        if (!go_on || anomaly) store_time_entries(*store, unstored, handle.api_base);
        if (!go_on) co_return Expected<void, OpenProjectError>();
        if (anomaly) {
            write_console(stderr, "Stopped fetching time entries after page " +
                                      std::to_string(page) + ": " + *anomaly + "\n");
            co_return Expected<void, OpenProjectError>();
        }
    }
}

asio::awaitable<Expected<void, OpenProjectError>> fetch_missing_work_packages(
    SharedStore store, const OpenProjectHandle& handle, CancellationToken cancel,
    std::optional<ExportRange> range) {
    // Each distinct href is looked at once; `candidates` names it once per entry that links it
    // (duplicates stay, in the order of the entries), as the fetch loop expects.
    struct Missing {
        std::string href;
        std::optional<std::string> key;  // none: the href names no work package of the server
        bool stored = false;             // its key was in the store at the scan
    };
    std::deque<Missing> distinct;
    std::unordered_map<std::string_view, const Missing*> by_href;  // views of distinct's hrefs
    std::vector<const Missing*> candidates;
    std::set<std::string> unusable;  // hrefs that name no work package of this server
    {
        std::shared_lock lock(store->lock);
        const OpenProjectStore& cache = store->store;
        const auto consider = [&](const OpenProjectTimeEntry& entry) {
            const auto& link = entry._links.work_package;
            if (!link || !(*link)->href) return;
            const std::string& href = *(*link)->href;
            const auto known = by_href.find(href);
            const Missing* candidate = known != by_href.end() ? known->second : nullptr;
            if (candidate == nullptr) {
                // A whole URL on another server would be refused by the request step, and that
                // error would end the fetch for every work package after it.
                Missing& fresh = distinct.emplace_back(
                    Missing{href, server_work_package_key(href, handle.api_base)});
                fresh.stored = fresh.key && cache.work_packages.contains(*fresh.key);
                if (!fresh.key) unusable.insert(fresh.href);
                // The map's key views the copy, which outlives the store's lock.
                by_href.emplace(fresh.href, &fresh);
                candidate = &fresh;
            }
            if (candidate->key && !candidate->stored) candidates.push_back(candidate);
        };
        if (range) {
            for (const OpenProjectTimeEntry* entry : time_entries_in(cache, *range)) {
                consider(*entry);
            }
        } else {
            for (const auto& [id, entry] : cache.time_entries) consider(entry);
        }
    }

    for (const std::string& href : unusable) {
        write_console(stderr, "Skipping the work package link " + quoted(href) +
                                  ": it names no work package of this OpenProject server\n");
    }

    // The lines and the storing of a fetched work package wait for the next request and are
    // done while it is on its way, so "Requesting missing" of an href is written when its
    // request is out already, yet after "Work package data" of the work package before it. The
    // last one is written and stored before the fetch returns.
    std::optional<CheckedWorkPackage> unstored;
    // The keys of the work packages that this fetch has stored or is about to store: with the
    // store, what the store would tell if each had been stored at once.
    std::unordered_set<std::string> fetched;
    for (const Missing* work_package : candidates) {
        if (cancel.is_cancelled()) break;
        const std::string& key = *work_package->key;
        if (fetched.contains(key)) continue;
        {
            std::shared_lock lock(store->lock);
            if (store->store.work_packages.contains(key)) continue;
        }
        // The answer is checked in full before the next request goes out; only the filling of
        // its catch-all maps, which cannot fail, waits with the rest.
        auto request = start_request<CheckedWorkPackage>(handle, work_package->href);
        store_work_package(*store, unstored);
        write_console(stdout, "Requesting missing " + work_package->href + " ...\n");
        auto answer = co_await request.answer();
        if (!answer) co_return Unexpected(std::move(answer).error());
        fetched.insert(format_work_package_href(answer->named_fields()));
        unstored = std::move(*answer);
    }
    store_work_package(*store, unstored);
    co_return Expected<void, OpenProjectError>();
}

std::vector<const OpenProjectTimeEntry*> time_entries_in(const OpenProjectStore& store,
                                                         const ExportRange& range) {
    std::vector<const OpenProjectTimeEntry*> entries;
    if (range.last_day < range.first_day) return entries;
    size_t all_indexed = 0;
    for (const auto& [day, ids] : store.time_entry_days) all_indexed += ids.size();
    if (all_indexed != store.time_entries.size()) {
        // Entries put into the map other than by insert_time_entry: look at every one.
        for (const auto& [id, entry] : store.time_entries) {
            if (range.first_day <= entry.spent_on && entry.spent_on <= range.last_day) {
                entries.push_back(&entry);
            }
        }
        return entries;
    }
    const auto first = store.time_entry_days.lower_bound(range.first_day);
    const auto end = store.time_entry_days.upper_bound(range.last_day);
    size_t indexed = 0;
    for (auto day = first; day != end; ++day) indexed += day->second.size();
    entries.reserve(indexed);
    for (auto day = first; day != end; ++day) {
        for (const uint64_t id : day->second) {
            if (const auto found = store.time_entries.find(id); found != store.time_entries.end()) {
                entries.push_back(&found->second);
            }
        }
    }
    return entries;
}

std::optional<std::string> server_work_package_key(std::string_view href,
                                                   const std::optional<Url>& api_base) {
    auto key = work_package_key(href);
    if (!key) return std::nullopt;
    // A path such as "/pm/api/v3/work_packages/7" stays on the API's origin by itself.
    if (href.starts_with('/') && !href.starts_with("//")) return key;
    if (!api_base) return std::nullopt;
    const auto url = api_base->join(href);
    if (!url || !url->same_origin(*api_base)) return std::nullopt;
    return key;
}

std::optional<std::string> work_package_key(std::string_view href) {
    static constexpr std::string_view kPathEnding = "/api/v3/work_packages/";
    const size_t path_end = href.find_first_of("?#");
    const std::string_view path = href.substr(0, path_end);
    const size_t at = path.rfind(kPathEnding);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view digits = path.substr(at + kPathEnding.size());
    if (digits.empty()) return std::nullopt;
    uint64_t id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return std::string(kPathEnding) + std::to_string(id);
}

std::optional<ReferenceTitle> reference_title(const OpenProjectWorkPackage& work_package,
                                              std::optional<int64_t> custom_field_number) {
    if (!custom_field_number) return std::nullopt;
    const auto found =
        work_package._links.custom_fields.find(format_custom_field_key(*custom_field_number));
    if (found == work_package._links.custom_fields.end()) return std::nullopt;
    const auto* link = std::get_if<OpenProjectLink>(&found->second);
    if (link == nullptr || !link->title) return std::nullopt;
    const std::string& title = *link->title;
    const size_t space = title.find(' ');
    if (space == std::string::npos) return ReferenceTitle{title, std::nullopt};
    return ReferenceTitle{title.substr(0, space), title.substr(space + 1)};
}

}  // namespace ferndocket
