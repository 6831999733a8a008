#include "lib/runtime.h"

#include "lib/log.h"

#include <algorithm>

namespace chimewell {

ThreadPool::ThreadPool(size_t min_threads, size_t max_threads)
    : m_max_threads(std::max(min_threads, max_threads))
{
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < min_threads; ++i)
        m_threads.emplace_back([this] { worker(); });
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back(std::move(job));
        if (m_idle < m_jobs.size() && m_threads.size() < m_max_threads)
            m_threads.emplace_back([this] { worker(); });
    }
    m_wake.notify_one();
}

void ThreadPool::shutdown()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        threads.swap(m_threads);
    }
    m_wake.notify_all();
    for (auto& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else if (thread.joinable())
            thread.join();
    }
}

void ThreadPool::worker()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            ++m_idle;
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            --m_idle;
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // A worker outlives the job it runs: what a job lets escape is logged, not fatal.
        try {
            job();
        } catch (std::exception const& e) {
            log::error_line(std::string("⚠️ Worker job failed: ") + e.what());
        } catch (...) {
            log::error_line("⚠️ Worker job failed");
        }
    }
}

Runtime::Runtime()
    : m_workers(2, std::max(2u, std::thread::hardware_concurrency()))
    , m_blocking(1, 64)
{
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> job) { m_workers.post(std::move(job)); }

void Runtime::spawn_in_order(std::function<void()> job)
{
    std::lock_guard lock(m_in_order_mutex);
    m_in_order.push_back(std::move(job));
    if (m_in_order_running)
        return;
    m_in_order_running = true;
    m_blocking.post([this] { run_in_order(); });
}

void Runtime::run_in_order()
{
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(m_in_order_mutex);
            if (m_in_order.empty()) {
                m_in_order_running = false;
                return;
            }
            job = std::move(m_in_order.front());
            m_in_order.pop_front();
        }
        job();
    }
}

void Runtime::shutdown()
{
    m_workers.shutdown();
    m_blocking.shutdown();
}

}
