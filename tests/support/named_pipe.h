// SPDX-License-Identifier: GPL-3.0-or-later
// For tests of readers that must refuse a named pipe without opening it:
// opening one for reading waits until a writer comes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

namespace kr29::test {

// Runs read on a thread and tells whether it returned within ten seconds by
// itself. A reader still blocked in opening the pipe is then let go by a
// writer that opens and closes it at once, so the test ends either way.
inline bool ReturnedWithoutAWriter(const std::string& pipe, const std::function<void()>& read)
{
    auto run = std::async(std::launch::async, read);
    const bool returned = run.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {
        const int writer = ::open(pipe.c_str(), O_WRONLY);
        if (writer >= 0) ::close(writer);
    }
    run.get();
    return returned;
}

}  // namespace kr29::test
