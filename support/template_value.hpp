/*
 * Holds one template value as a variant of six alternatives, with lists and maps nesting further
 * values. Each constructor picks the alternative from its argument's type, and each if_ accessor
 * returns a pointer to the held alternative or null, so a reader tests and reads in one step.
 */
#pragma once
// A value that a text template reads: null, a flag, an integer, a string, a list or a map of
// named values.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace ferndocket {

class TemplateValue {
public:
    using List = std::vector<TemplateValue>;
    using Map = std::map<std::string, TemplateValue, std::less<>>;

    TemplateValue() = default;  // null
    TemplateValue(std::nullptr_t) {}
    // Only an actual bool matches, so no other argument reaches this constructor by implicit
    // conversion.
    template <std::same_as<bool> B>
    TemplateValue(B value) : value_(value) {}
    // Signed integers of any width, and unsigned ones narrower than 64 bits, widen to int64_t; a
    // 64-bit unsigned type is refused, since values above INT64_MAX would not fit.
    template <std::integral I>
    requires(!std::same_as<I, bool> && (std::is_signed_v<I> || sizeof(I) < sizeof(int64_t)))
        TemplateValue(I value)
        : value_(static_cast<int64_t>(value)) {}
    TemplateValue(std::string value) : value_(std::move(value)) {}
    TemplateValue(std::string_view value) : value_(std::string(value)) {}
    TemplateValue(const char* value) : value_(std::string(value)) {}
    TemplateValue(List value) : value_(std::move(value)) {}
    TemplateValue(Map value) : value_(std::move(value)) {}

    [[nodiscard]] bool is_null() const { return std::holds_alternative<std::monostate>(value_); }
    [[nodiscard]] const bool* if_bool() const { return std::get_if<bool>(&value_); }
    [[nodiscard]] const int64_t* if_integer() const { return std::get_if<int64_t>(&value_); }
    [[nodiscard]] const std::string* if_string() const { return std::get_if<std::string>(&value_); }
    [[nodiscard]] const List* if_list() const { return std::get_if<List>(&value_); }
    [[nodiscard]] const Map* if_map() const { return std::get_if<Map>(&value_); }

    // How a condition sees the value: null, false, 0, "" and an empty list or map are false.
    [[nodiscard]] bool is_true() const;

    // Equal only with the same alternative and equal contents, so integer 0 and false differ.
    friend bool operator==(const TemplateValue&, const TemplateValue&) = default;

private:
    std::variant<std::monostate, bool, int64_t, std::string, List, Map> value_;
};

inline bool TemplateValue::is_true() const {
    struct Visitor {
        bool operator()(std::monostate) const { return false; }
        bool operator()(bool value) const { return value; }
        bool operator()(int64_t value) const { return value != 0; }
        bool operator()(const std::string& value) const { return !value.empty(); }
        bool operator()(const List& value) const { return !value.empty(); }
        bool operator()(const Map& value) const { return !value.empty(); }
    };
    return std::visit(Visitor{}, value_);
}

}  // namespace ferndocket
