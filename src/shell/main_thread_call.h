#pragma once
// Every shell's way to run a job on its main thread and wait for the answer: its own windows, tray
// icons and monitors are the main thread's, and the shell's interface is called from any thread.

#include "desktop/shell.h"
#include "lib/result.h"

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>

namespace chimewell {

// Runs `job` on `shell`'s main thread (at once when called there) and waits (bounded) for its result.
template<typename T>
Result<T> call_on_main(Shell& shell, std::function<Result<T>()> job)
{
    if (shell.is_main_thread())
        return job();
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    shell.run_on_main([promise, job = std::move(job)] {
        // A job that throws still answers its caller, at once and with the reason, instead of leaving
        // it to wait out the bound; the exception goes on to the shell's loop, which writes it down.
        try {
            promise->set_value(job());
        } catch (std::exception const& failure) {
            promise->set_value(make_error(failure.what()));
            throw;
        } catch (...) {
            promise->set_value(make_error("the desktop shell's job failed"));
            throw;
        }
    });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return make_error("the desktop shell did not answer");
    return future.get();
}

}
