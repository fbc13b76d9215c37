#pragma once
// Progress and problem messages of the worker, which several threads write at the same time.

#include <cstdio>
#include <string_view>

namespace ferndocket {

// Writes `text` to `stream` in one write and flushes it, so that the messages of several threads
// never interleave and each one is out before the next step begins.
void write_console(std::FILE* stream, std::string_view text);

}  // namespace ferndocket
