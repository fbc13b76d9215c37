/*
 * Builds response bodies of an exact byte size for stress-testing a client's parser. A fixed
 * collection head and tail wrap a run of the smallest units of one shape. elements_of maps a shape
 * name to its opening text, unit, separator and closing text. dense_body repeats the unit as often
 * as it fits and pads with spaces to reach the size exactly, while the two byte-filler shapes skip
 * the JSON frame altogether.
 */
#include "dense_bodies.hpp"

#include <string>
#include <utility>

namespace ferndocket::standin {

namespace {

// The head claims a total and count of 1 however many elements follow.
constexpr std::string_view kHead =
    R"({"_type":"Collection","total":1,"count":1,"pageSize":1,"offset":1,"_embedded":{"elements":[)";
constexpr std::string_view kTail = "]}}";

// The elements of a JSON shape: `open`, then `unit` as often as it fits, `separator` between
// two of them, then `close`.
struct Elements {
    std::string open;
    std::string unit;
    std::string separator;
    std::string close;
};

std::optional<Elements> elements_of(std::string_view shape) {
    // Array shapes need no open or close of their own because kHead already opens the elements
    // array.
    const auto array_of = [](std::string unit) { return Elements{"", std::move(unit), ",", ""}; };
    if (shape == "numbers") return array_of("0");
    if (shape == "strings") return array_of(R"("")");
    if (shape == "arrays") return array_of("[]");
    if (shape == "objects") return array_of("{}");
    if (shape == "nulls") return array_of("null");
    // The collection, its _embedded and the elements take three of the 127 levels.
    if (shape == "nesting") return array_of(std::string(124, '[') + std::string(124, ']'));
    if (shape == "string") return Elements{"\"", "x", "", "\""};
    if (shape == "keys") return Elements{"{", R"("":0)", ",", "}"};
    return std::nullopt;
}

}  // namespace

std::optional<std::string> dense_body(std::string_view shape, std::size_t bytes) {
    if (shape == "controls" || shape == "malformed") {
        return std::string(bytes, shape == "controls" ? '\x01' : '\xFF');
    }
    const auto elements = elements_of(shape);
    if (!elements) return std::nullopt;
    // The frame is the body with zero units; for the array shapes it is just head plus tail.
    const std::size_t frame =
        kHead.size() + elements->open.size() + elements->close.size() + kTail.size();
    if (bytes < frame) return std::nullopt;
    std::string body;
    body.reserve(bytes);
    body += kHead;
    body += elements->open;
    // `end` is where the close and tail must begin. A unit is added only if it fits before it, so
    // a size with no room for one unit yields an empty array or empty string.
    const std::size_t end = bytes - elements->close.size() - kTail.size();
    if (body.size() + elements->unit.size() <= end) body += elements->unit;
    while (body.size() + elements->separator.size() + elements->unit.size() <= end) {
        body += elements->separator;
        body += elements->unit;
    }
    // Spaces make the total exactly `bytes`; for the string shape they fall inside the quotes and
    // become part of the string.
    body.append(end - body.size(), ' ');
    body += elements->close;
    body += kTail;
    return body;
}

}  // namespace ferndocket::standin
