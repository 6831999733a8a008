#pragma once
// Diagnostic lines. Every line is written whole, with one emoji marker at its start; warnings about
// failed system calls go to standard error, everything else to standard output.
// Tests install a sink to read what was written.

#include <functional>
#include <string_view>

namespace chimewell::log {

enum class Stream { Out, Err };

void line(std::string_view text); // standard output
void error_line(std::string_view text); // standard error

using Sink = std::function<void(Stream, std::string_view)>;
// Replaces where lines go (nullptr restores the real streams). Returns the previous sink.
Sink set_sink(Sink sink);

}
