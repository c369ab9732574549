// SPDX-License-Identifier: GPL-3.0-or-later
// The whole-file reader every file import goes through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "base/whole_file.h"
#include "unit/track_test_support.h"

namespace kr29 {
namespace {

using test::TempDir;
using test::WriteBytes;

// Each case starts from a one-byte buffer and a cut flag set to true. The count check then shows
// that LoadWholeFile replaces the buffer on failure as well as on success: a leftover 0xEE would
// give a count of 1, not 0.
TEST(LoadWholeFile, ResultCodesAndCounts)
{
    TempDir dir;
    WriteBytes(dir.path() / "empty", {});
    WriteBytes(dir.path() / "ten", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});

    struct Case {
        const char* name;
        std::string file;
        int result;
        std::size_t count;
    } const cases[] = {
        {"missing file cannot be opened", dir / "missing", kLoadCannotOpen, 0},
        {"empty file reads nothing", dir / "empty", kLoadNothingRead, 0},
        {"a directory is not a regular file", dir.path().string(), kLoadNotRegularFile, 0},
        {"a device is not a regular file", "/dev/null", kLoadNotRegularFile, 0},
        {"ten bytes", dir / "ten", kLoadOk, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> buffer = {0xEE};  // replaced on every way out
        // Starting at true makes EXPECT_FALSE(cut) prove that every result code, the failing ones
        // included, writes false when nothing was left unread.
        bool cut = true;
        EXPECT_EQ(LoadWholeFile(c.file, buffer, &cut), c.result);
        EXPECT_EQ(buffer.size(), c.count);
        EXPECT_FALSE(cut);
    }
    // The call without the cut pointer still loads. It checks the bytes themselves and their
    // order, which the counts above do not.
    std::vector<std::uint8_t> buffer;
    ASSERT_EQ(LoadWholeFile(dir / "ten", buffer), kLoadOk);
    EXPECT_EQ(buffer, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// The load runs on its own thread because a POSIX open for reading of a FIFO, without O_NONBLOCK,
// waits for a writer. A blocking loader then shows as a timeout rather than a hung test.
TEST(LoadWholeFile, RefusesANamedPipeWithoutWaitingForAWriter)
{
    TempDir dir;
    const std::string fifo = dir / "pipe.sbp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::uint8_t> buffer;
    auto load = std::async(std::launch::async, [&] { return LoadWholeFile(fifo, buffer); });
    const bool returned = load.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {
        // Opening the pipe for writing lets a blocked reader go, so the test ends.
        const int writer = ::open(fifo.c_str(), O_WRONLY);
        if (writer >= 0) ::close(writer);
    }
    EXPECT_TRUE(returned) << "LoadWholeFile blocked on a named pipe";
    // By now get() cannot hang: either the load returned in time or a writer was opened above and
    // released it.
    EXPECT_EQ(load.get(), kLoadNotRegularFile);
    EXPECT_EQ(LoadProblemText(fifo, kLoadNotRegularFile), fifo + " is not a regular file");
    EXPECT_EQ(LoadProblemText(fifo, kLoadCannotOpen), "");
}

TEST(LoadWholeFile, ReadsOnlyTheFirst8MiBAndTellsTheCut)
{
    TempDir dir;
    // The file is one MiB over the limit. The pattern i * 7, cut to 8 bits, makes neighbouring
    // bytes differ (byte 37 is 259 mod 256 = 3), so a misplaced byte shows up in the comparison
    // below.
    std::vector<std::uint8_t> bytes(kWholeFileLimit + 1024 * 1024);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    WriteBytes(dir.path() / "nine", bytes);
    // Trimming gives both the expected prefix of the long file and a second file of exactly the
    // limit.
    bytes.resize(kWholeFileLimit);
    WriteBytes(dir.path() / "eight", bytes);

    std::vector<std::uint8_t> buffer;
    bool cut = false;
    ASSERT_EQ(LoadWholeFile(dir / "nine", buffer, &cut), kLoadOk);
    EXPECT_EQ(buffer.size(), kWholeFileLimit);
    EXPECT_TRUE(cut);
    EXPECT_TRUE(buffer == bytes);

    // The buffer is reused and cut is still true from the first call. A file of exactly the limit
    // must come back whole with cut cleared, so a cut is reported only when bytes remain past the
    // limit.
    ASSERT_EQ(LoadWholeFile(dir / "eight", buffer, &cut), kLoadOk);
    EXPECT_EQ(buffer.size(), kWholeFileLimit);
    EXPECT_FALSE(cut);
}

}  // namespace
}  // namespace kr29
