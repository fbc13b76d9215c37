#include "gui/open_project_store.hpp"
#include "tests/gui/store_fixtures.hpp"

#include <gtest/gtest.h>

namespace ferndocket {
namespace {

using namespace testing_fixtures;

TEST(WorkPackageKeyTest, NormalisesHrefsOfAnyPrefix) {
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

TEST(OpenProjectStoreTest, CreatedWithCustomFieldFourAndRateRules) {
    const SharedStore shared = create_store();
    EXPECT_EQ(shared->store.custom_field_number, 4);
    EXPECT_TRUE(shared->store.rate_rules);
    EXPECT_TRUE(shared->store.time_entries.empty());
}

TEST(OpenProjectStoreTest, InsertingAWorkPackageRecordsItsReferenceDescription) {
    OpenProjectStore store;
    store.custom_field_number = 4;
    insert_work_package(store, work_package(1, titled_link("67510.51000/12 Winter service")));
    insert_work_package(store, work_package(2, titled_link("4711")));
    insert_work_package(store, work_package(3, titled_link("0815 ")));
    insert_work_package(store, work_package(4, std::nullopt));
    EXPECT_EQ(store.reference_descriptions.at("67510.51000/12"), "Winter service");
    EXPECT_FALSE(store.reference_descriptions.contains("4711"));
    EXPECT_EQ(store.reference_descriptions.at("0815"), "");
    EXPECT_EQ(store.reference_descriptions.size(), 2u);
    EXPECT_TRUE(store.work_packages.contains("/api/v3/work_packages/4"));

    // A later work package replaces the description of its reference.
    insert_work_package(store, work_package(5, titled_link("4711 Neu")));
    EXPECT_EQ(store.reference_descriptions.at("4711"), "Neu");
}

TEST(OpenProjectStoreTest, ANewerCopyOfATimeEntryReplacesTheOlder) {
    OpenProjectStore store;
    insert_time_entry(store, time_entry(1, date(2024, 1, 1), hours_minutes(1), std::nullopt));
    insert_time_entry(store, time_entry(1, date(2024, 1, 2), hours_minutes(2), std::nullopt));
    ASSERT_EQ(store.time_entries.size(), 1u);
    EXPECT_EQ(store.time_entries.at(1).spent_on, date(2024, 1, 2));
}

}  // namespace
}  // namespace ferndocket
