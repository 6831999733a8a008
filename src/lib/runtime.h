#pragma once
// The asynchronous runtime: a small worker pool for asynchronous commands and a blocking pool for
// work that waits on the system (registry, credential calls, HTTP form posts). Workers hand blocking
// work to the blocking pool and wait for it, so a slow post never starves the other commands.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace chimewell {

class ThreadPool {
public:
    // A pool starts `min_threads` threads and grows up to `max_threads` while every thread is busy.
    ThreadPool(size_t min_threads, size_t max_threads);
    ~ThreadPool();
    ThreadPool(ThreadPool const&) = delete;
    ThreadPool& operator=(ThreadPool const&) = delete;

    void post(std::function<void()> job);
    // Stops taking jobs, runs the queued ones and joins every thread.
    void shutdown();

private:
    void worker();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    size_t m_max_threads;
    size_t m_idle { 0 };
    bool m_stopping { false };
};

class Runtime {
public:
    Runtime();
    ~Runtime();

    // Runs `job` on a worker.
    void spawn(std::function<void()> job);

    // Runs `job` on the blocking pool after every job handed here before it has finished: one at a
    // time, in the order given, and never on the caller's thread.
    void spawn_in_order(std::function<void()> job);

    // Runs `job` on the blocking pool; the future gives its result.
    template<typename F>
    auto spawn_blocking(F&& job) -> std::future<std::invoke_result_t<F>>
    {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
        auto future = task->get_future();
        m_blocking.post([task] { (*task)(); });
        return future;
    }

    // Runs `job` on the blocking pool and waits for its result.
    template<typename F>
    auto block_on(F&& job) -> std::invoke_result_t<F>
    {
        return spawn_blocking(std::forward<F>(job)).get();
    }

    void shutdown();

private:
    void run_in_order();

    ThreadPool m_workers;
    ThreadPool m_blocking;
    std::mutex m_in_order_mutex;
    std::deque<std::function<void()>> m_in_order;
    bool m_in_order_running { false };
};

}
