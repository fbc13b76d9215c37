#pragma once
// GoogleTest prints a test parameter that has no printer of its own as its raw bytes, padding
// included, which memory checkers rightly report as uninitialised reads; and a parameter may hold
// megabytes. Tables of cases with a `name` print that instead: bring it in with
// `using test::PrintTo;` in the namespace of the cases.

#include <ostream>

namespace ferndocket::test {

template <class Case>
requires requires(const Case& c, std::ostream& out) {
    out << c.name;
}
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

}  // namespace ferndocket::test
