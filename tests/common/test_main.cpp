// The start-up of every GoogleTest process. The program runs in the locale of its environment
// from the moment Qt starts, so the tests do too: a conversion that follows the locale then
// fails here under a German environment, as it would for the program's users.

#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
