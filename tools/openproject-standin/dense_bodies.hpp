#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ferndocket::standin {

// The size of a dense body unless a fault names another: 63 MiB, just under the 64 MiB that
// the program reads of an answer.
inline constexpr std::size_t kDefaultDenseBytes = std::size_t{63} << 20;

// The names of the shapes, for messages.
inline constexpr std::string_view kDenseShapes =
    "numbers, strings, arrays, objects, nulls, string, keys, nesting, controls, malformed";

// A body of exactly `bytes` bytes made of the smallest pieces of one shape, the way a broken
// proxy or a hostile server might answer. The JSON shapes are a collection whose elements are
// dense: numbers [0,0,…], strings ["","",…], arrays [[],[],…], objects [{},{},…], nulls
// [null,…], string one long string, keys one object of empty keys {"":0,"":0,…}, nesting arrays
// nested to 127 levels in all, over and over; blanks fill it up to the size. controls is
// nothing but U+0001, malformed nothing but the byte FF, which is no UTF-8. nullopt for an
// unknown shape or a size too small for the shape's frame.
[[nodiscard]] std::optional<std::string> dense_body(std::string_view shape, std::size_t bytes);

}  // namespace ferndocket::standin
