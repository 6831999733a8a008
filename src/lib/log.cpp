#include "lib/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace chimewell::log {

namespace {
std::mutex g_sink_mutex;
Sink g_sink;

void write(Stream stream, std::string_view text)
{
    Sink sink;
    {
        std::lock_guard lock(g_sink_mutex);
        sink = g_sink;
    }
    if (sink) {
        sink(stream, text);
        return;
    }
    // One fwrite per line so that lines from different threads never interleave.
    std::string whole(text);
    whole.push_back('\n');
    FILE* out = stream == Stream::Out ? stdout : stderr;
    std::fwrite(whole.data(), 1, whole.size(), out);
    std::fflush(out);
}
}

void line(std::string_view text) { write(Stream::Out, text); }
void error_line(std::string_view text) { write(Stream::Err, text); }

Sink set_sink(Sink sink)
{
    std::lock_guard lock(g_sink_mutex);
    std::swap(g_sink, sink);
    return sink;
}

}
