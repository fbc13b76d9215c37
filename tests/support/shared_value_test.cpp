#include "support/shared_value.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ferndocket {
namespace {

using Text = SharedValue<std::string>;
using TextPool = SharedValuePool<std::string, std::hash<std::string>>;

TEST(SharedValueTest, BehavesAsAnIndependentValue) {
    Text original = std::string("Bauhof");
    const Text copy = original;
    EXPECT_EQ(*copy, "Bauhof");
    EXPECT_EQ(copy->size(), 6u);
    EXPECT_EQ(copy, original);

    original = std::string("Grünflächenamt");
    EXPECT_EQ(*copy, "Bauhof");
    EXPECT_EQ(*original, "Grünflächenamt");
    EXPECT_NE(copy, original);

    Text moved_from = copy;
    const Text moved = std::move(moved_from);
    EXPECT_EQ(*moved, "Bauhof");
    EXPECT_EQ(*copy, "Bauhof");
}

TEST(SharedValueTest, ComparesByValue) {
    struct Case {
        std::optional<std::string> a;  // none: a default-constructed value
        std::optional<std::string> b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"Bauhof", "Bauhof", true},         {"Bauhof", "bauhof", false}, {std::nullopt, "", true},
        {std::nullopt, std::nullopt, true}, {std::nullopt, "x", false},  {"", "", true},
    };
    for (const Case& c : cases) {
        const Text a = c.a ? Text(*c.a) : Text();
        const Text b = c.b ? Text(*c.b) : Text();
        EXPECT_EQ(a == b, c.equal)
            << c.a.value_or("(default)") << " vs " << c.b.value_or("(default)");
        EXPECT_EQ(b == a, c.equal);
    }
}

TEST(SharedValueTest, ADefaultValueReadsAsTheDefaultOfItsType) {
    const Text empty;
    EXPECT_EQ(*empty, "");
    EXPECT_TRUE(empty->empty());
    const SharedValue<std::optional<int>> none;
    EXPECT_EQ(*none, std::nullopt);
}

TEST(SharedValuePoolTest, EqualValuesGetTheFirstCopy) {
    TextPool pool;
    const Text first = pool.share(std::string("Jana Beispiel"));
    const Text second = pool.share(std::string("Jana Beispiel"));
    const Text other = pool.share(std::string("Anna Müller"));
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_EQ(*second, "Jana Beispiel");
    EXPECT_EQ(*other, "Anna Müller");
    // The same copy: the address of the value tells.
    EXPECT_EQ(&*first, &*second);
    EXPECT_NE(&*first, &*other);
    // A default value is not pooled: it takes no memory to share.
    const Text empty = pool.share(Text());
    EXPECT_EQ(*empty, "");
    EXPECT_EQ(pool.size(), 2u);
}

// Copies that only the pool holds are forgotten once the pool has grown enough; copies held
// elsewhere stay, and stay shared.
TEST(SharedValuePoolTest, ForgetsCopiesThatNothingElseHolds) {
    TextPool pool;
    const Text kept = pool.share(std::string("Winterdienst"));
    for (int i = 0; i < 5000; ++i) {
        EXPECT_EQ(*pool.share(std::string("Buchung ") + std::to_string(i)),
                  "Buchung " + std::to_string(i));
        EXPECT_LE(pool.size(), 2048u) << i;
    }
    EXPECT_EQ(&*pool.share(std::string("Winterdienst")), &*kept);
    // A value given again after its copy was forgotten is kept anew.
    const Text again = pool.share(std::string("Buchung 0"));
    EXPECT_EQ(&*pool.share(std::string("Buchung 0")), &*again);
}

// Copies of one value go to several threads, which read, copy and drop them while the owner
// drops its own: the count of holders is shared by all of them.
TEST(SharedValueTest, CopiesMayBeReadAndDroppedOnManyThreads) {
    std::vector<Text> values;
    for (int i = 0; i < 8; ++i) values.emplace_back(std::string(40, static_cast<char>('a' + i)));
    std::vector<std::thread> threads;
    std::vector<size_t> sums(4, 0);
    for (size_t t = 0; t < sums.size(); ++t) {
        threads.emplace_back([copies = values, &sum = sums[t]] {
            for (int round = 0; round < 2000; ++round) {
                for (const Text& value : copies) {
                    const Text copy = value;
                    sum += copy->size() + (copy == value ? 1 : 0);
                }
            }
        });
    }
    values.clear();
    for (std::thread& thread : threads) thread.join();
    for (const size_t sum : sums) EXPECT_EQ(sum, 2000u * 8u * 41u);
}

}  // namespace
}  // namespace ferndocket
