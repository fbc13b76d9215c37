#include "gui/console_output.hpp"

namespace ferndocket {

void write_console(std::FILE* stream, std::string_view text) {
    // One fwrite holds the stream's lock for the whole text.
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace ferndocket
