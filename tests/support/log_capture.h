#pragma once
// Collects the diagnostic lines written while it lives.

#include "lib/log.h"

#include <mutex>
#include <string>
#include <vector>

namespace chimewell::testing {

class LogCapture {
public:
    LogCapture()
    {
        m_previous = log::set_sink([this](log::Stream stream, std::string_view text) {
            std::lock_guard lock(m_mutex);
            (stream == log::Stream::Out ? m_out : m_err).emplace_back(text);
        });
    }
    ~LogCapture() { log::set_sink(m_previous); }

    std::vector<std::string> out() const
    {
        std::lock_guard lock(m_mutex);
        return m_out;
    }
    std::vector<std::string> err() const
    {
        std::lock_guard lock(m_mutex);
        return m_err;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_out;
    std::vector<std::string> m_err;
    log::Sink m_previous;
};

}
