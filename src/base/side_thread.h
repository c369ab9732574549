// SPDX-License-Identifier: GPL-3.0-or-later
// Work run on a thread of its own beside the caller's, whose failure comes back
// to the caller: an exception left to escape a std::thread ends the program.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace kr29 {

// False where the program has one thread only (a page in a browser): the work
// then runs on the caller's thread, in SideThread's constructor.
bool SideThreadsAvailable();

class SideThread {
public:
    explicit SideThread(std::function<void()> work)
    {
        auto run = [this, work = std::move(work)] {
            try {
                work();
            } catch (...) {
                failure_ = std::current_exception();
            }
        };
        if (SideThreadsAvailable())
            thread_ = std::thread(std::move(run));
        else
            run();
    }
    // Waits for the work, also when the caller leaves by an exception of its own.
    ~SideThread()
    {
        if (thread_.joinable()) thread_.join();
    }
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;

    // Waits for the work to end: empty when it returned, else what it threw
    // ("out of memory" for std::bad_alloc, the what() of another exception).
    std::string Join()
    {
        if (thread_.joinable()) thread_.join();
        if (!failure_) return {};
        try {
            std::rethrow_exception(failure_);
        } catch (const std::bad_alloc&) {
            return "out of memory";
        } catch (const std::exception& e) {
            return e.what()[0] != '\0' ? e.what() : "unknown error";
        } catch (...) {
            return "unknown error";
        }
    }

private:
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace kr29
