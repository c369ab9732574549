// SPDX-License-Identifier: GPL-3.0-or-later
// Work on a thread beside the caller's: what it throws comes back to the
// caller as text instead of ending the program.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "base/side_thread.h"

namespace kr29 {
namespace {

TEST(SideThread, WhatTheWorkThrowsComesBackToTheCaller)
{
    struct Case {
        const char* name;
        void (*work)();
        std::string failure;
    } const cases[] = {
        {"returns", [] {}, ""},
        {"a standard exception", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
        {"out of memory", [] { throw std::bad_alloc(); }, "out of memory"},
        {"anything else", [] { throw 42; }, "unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SideThread thread(c.work);
        EXPECT_EQ(thread.Join(), c.failure);
    }
}

// The caller leaving by an exception of its own waits for the work first.
TEST(SideThread, ACallerThatThrowsWaitsForTheWork)
{
    bool done = false;
    EXPECT_THROW(
        {
            SideThread thread([&done] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                done = true;
            });
            throw std::runtime_error("the caller's own");
        },
        std::runtime_error);
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace kr29
