/*
 * Tests the store's handling of fetched records. work_package_key reduces a work-package href to
 * one key, and inserting a work package records the description of its reference. Inserting a time
 * entry replaces any stored entry with the same id. The last test checks by address that equal
 * links of different entries become one shared copy in the store, while copies taken out stay
 * independent of later inserts.
 */
#include "gui/open_project_store.hpp"
#include "tests/gui/store_fixtures.hpp"

#include <gtest/gtest.h>

namespace ferndocket {
namespace {

using namespace testing_fixtures;

TEST(WorkPackageKeyTest, NormalisesHrefsOfAnyPrefix) {
    // Anything before /api/v3 and any query is dropped, and leading zeros are cut, so 0042 gives
    // 42. A missing or non-digit id, a further path segment, a number too large for 64 bits and
    // the empty string give no key.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/api/v3/work_packages/7", "/api/v3/work_packages/7"},
        {"/pm/api/v3/work_packages/7", "/api/v3/work_packages/7"},
        {"https://op.example.org/pm/api/v3/work_packages/7?x=1", "/api/v3/work_packages/7"},
        {"/api/v3/work_packages/0042", "/api/v3/work_packages/42"},
        {"urn:openproject-org:api:v3:undisclosed", std::nullopt},
        {"/api/v3/work_packages/", std::nullopt},
        {"/api/v3/work_packages/7/activities", std::nullopt},
        {"/api/v3/work_packages/x7", std::nullopt},
        {"/api/v3/work_packages/99999999999999999999999", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [href, key] : cases) EXPECT_EQ(work_package_key(href), key) << href;
}

// Other fixtures build on these defaults: custom field 4 holds the reference, and rate rules are
// present.
TEST(OpenProjectStoreTest, CreatedWithCustomFieldFourAndRateRules) {
    const SharedStore shared = create_store();
    EXPECT_EQ(shared->store.custom_field_number, 4);
    EXPECT_TRUE(shared->store.rate_rules);
    EXPECT_TRUE(shared->store.time_entries.empty());
}

TEST(OpenProjectStoreTest, InsertingAWorkPackageRecordsItsReferenceDescription) {
    OpenProjectStore store;
    store.custom_field_number = 4;
    // The reference is the custom field title up to its first space, and the description is the
    // rest. A title without a space records nothing, while a trailing space records an empty
    // description.
    insert_work_package(store, work_package(1, titled_link("67510.51000/12 Winter service")));
    insert_work_package(store, work_package(2, titled_link("4711")));
    insert_work_package(store, work_package(3, titled_link("0815 ")));
    insert_work_package(store, work_package(4, std::nullopt));
    EXPECT_EQ(store.reference_descriptions.at("67510.51000/12"), "Winter service");
    EXPECT_FALSE(store.reference_descriptions.contains("4711"));
    EXPECT_EQ(store.reference_descriptions.at("0815"), "");
    EXPECT_EQ(store.reference_descriptions.size(), 2u);
    // A work package without the custom field records no description but is still stored under its
    // key.
    EXPECT_TRUE(store.work_packages.contains("/api/v3/work_packages/4"));

    // A later work package replaces the description of its reference.
    insert_work_package(store, work_package(5, titled_link("4711 Neu")));
    EXPECT_EQ(store.reference_descriptions.at("4711"), "Neu");
}

// Entries are keyed by id, so the second insert of id 1 leaves one entry, with the day of that
// second insert.
TEST(OpenProjectStoreTest, ANewerCopyOfATimeEntryReplacesTheOlder) {
    OpenProjectStore store;
    insert_time_entry(store, time_entry(1, date(2024, 1, 1), hours_minutes(1), std::nullopt));
    insert_time_entry(store, time_entry(1, date(2024, 1, 2), hours_minutes(2), std::nullopt));
    ASSERT_EQ(store.time_entries.size(), 1u);
    EXPECT_EQ(store.time_entries.at(1).spent_on, date(2024, 1, 2));
}

// The store keeps one copy of each distinct link of its time entries: equal links of different
// entries are that copy (the address tells), while every entry still reads as its own value.
TEST(OpenProjectStoreTest, TimeEntriesShareEqualLinks) {
    OpenProjectStore store;
    // Entity is set to the same link as the work package, so both fields of one entry can be
    // checked for sharing.
    const auto entry = [](uint64_t id, const char* user, const char* work_package) {
        auto made = time_entry(id, date(2024, 1, 1), hours_minutes(1), work_package);
        made._links.user = titled(user);
        made._links.entity = *made._links.work_package;
        return made;
    };
    insert_time_entry(store, entry(1, "Jana Beispiel", "/api/v3/work_packages/7"));
    insert_time_entry(store, entry(2, "Jana Beispiel", "/api/v3/work_packages/7"));
    insert_time_entry(store, entry(3, "Anna Müller", "/api/v3/work_packages/8"));
    // Project, activity, two users, two work packages.
    EXPECT_EQ(store.time_entry_links.size(), 6u);
    const OpenProjectTimeEntryLinks& first = store.time_entries.at(1)._links;
    const OpenProjectTimeEntryLinks& second = store.time_entries.at(2)._links;
    const OpenProjectTimeEntryLinks& third = store.time_entries.at(3)._links;
    // Equal addresses show one stored copy; unequal ones, as for work packages 7 and 8, show
    // distinct copies.
    EXPECT_EQ(&*first.project, &*third.project);
    EXPECT_EQ(&**first.activity, &**third.activity);
    EXPECT_EQ(&**first.user, &**second.user);
    EXPECT_EQ(&**first.work_package, &**second.work_package);
    EXPECT_EQ(&**first.work_package, &**first.entity);
    EXPECT_NE(&**first.work_package, &**third.work_package);

    // A copy taken out of the store is unchanged by newer copies put in.
    const OpenProjectTimeEntry taken = store.time_entries.at(3);
    // Entry 3 is replaced with the user and work package of entry 1, so shared links must not be
    // rewritten in place.
    insert_time_entry(store, entry(3, "Jana Beispiel", "/api/v3/work_packages/7"));
    EXPECT_EQ(taken, entry(3, "Anna Müller", "/api/v3/work_packages/8"));
    EXPECT_EQ((*taken._links.user)->title, "Anna Müller");
    EXPECT_EQ(store.time_entries.at(3), entry(3, "Jana Beispiel", "/api/v3/work_packages/7"));
    // The new entry 3 joins the user link copy already shared by entries 1 and 2.
    EXPECT_EQ(&**store.time_entries.at(3)._links.user, &**first.user);
}

}  // namespace
}  // namespace ferndocket
