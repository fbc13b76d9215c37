#pragma once
// A small well-formedness check for the XML documents the program writes: characters, the XML
// declaration, comments, processing instructions, CDATA, start and end tags with quoted and
// unique attributes, references, nesting and the single root element. Documents with a DTD are
// refused, since the program never writes one.

#include <optional>
#include <string>
#include <string_view>

namespace ferndocket::fuzzing {

// Why `document` is not well-formed XML ("byte 123: ..."), or nullopt when it is.
[[nodiscard]] std::optional<std::string> xml_wellformedness_problem(std::string_view document);

}  // namespace ferndocket::fuzzing
