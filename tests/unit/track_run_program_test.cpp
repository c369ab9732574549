// SPDX-License-Identifier: GPL-3.0-or-later
// Starting outside programs without a shell, and waiting for them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/open_document.h"
#include "platform/run_program.h"
#include "unit/track_test_support.h"

namespace kr29 {
namespace {

using test::ReadText;
using test::TempDir;

// The script prints each of its arguments inside brackets, so one argument split or joined by a
// shell would show as a different bracket count; the empty string must come out as "[]".
TEST(RunProgram, PassesEachArgumentAsItStands)
{
    const std::vector<std::string> odd = {"a b", "\"quoted\"", "$(touch pwned); `x` & 'y'", "", "-F"};
    // The "sh" after the script becomes $0, so the odd values start at $1 and all of them reach
    // "$@".
    std::vector<std::string> argv = {"sh", "-c", "printf '[%s]' \"$@\"", "sh"};
    argv.insert(argv.end(), odd.begin(), odd.end());
    TempDir dir;
    const ProgramRun run = RunProgram(argv, dir.path().string(), 10000);
    ASSERT_EQ(run.status, ProgramRun::Status::Exited) << run.error;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "[a b][\"quoted\"][$(touch pwned); `x` & 'y'][][-F]");
    // The file could only appear in the working directory if some shell had run the third
    // argument's command substitution.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

TEST(RunProgram, Outcomes)
{
    TempDir dir;
    // The file is written without execute permission, so this case checks a path that exists but
    // cannot be run.
    const std::string notExecutable = dir / "plain";
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        ProgramRun::Status status;
        int exitCode;
        std::string output;
    } const cases[] = {
        {"exit status and both streams", {"sh", "-c", "echo out; echo err >&2; exit 3"}, ProgramRun::Status::Exited,
         3, "out\nerr\n"},
        {"runs in the working directory", {"pwd"}, ProgramRun::Status::Exited, 0, dir.path().string() + "\n"},
        {"no input", {"cat"}, ProgramRun::Status::Exited, 0, ""},
        {"signal", {"sh", "-c", "kill -TERM $$"}, ProgramRun::Status::Signalled, 15, ""},
        {"not in PATH", {"kr29-no-such-program"}, ProgramRun::Status::NotFound, -1, ""},
        {"no such path", {dir / "missing"}, ProgramRun::Status::NotFound, -1, ""},
        {"not executable", {notExecutable}, ProgramRun::Status::NotFound, -1, ""},
        {"nothing to run", {}, ProgramRun::Status::CannotStart, -1, ""},
    };
    // Every case runs in the same directory with the same limit; SCOPED_TRACE names the case on
    // any failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunProgram(c.argv, dir.path().string(), 10000);
        EXPECT_EQ(run.status, c.status) << run.error;
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.output, c.output);
    }
    // A missing working directory gives CannotStart, not NotFound, and the error names the
    // directory change, even though "pwd" itself can be found.
    const ProgramRun run = RunProgram({"pwd"}, dir / "missing", 10000);
    EXPECT_EQ(run.status, ProgramRun::Status::CannotStart);
    EXPECT_NE(run.error.find("cannot change to"), std::string::npos) << run.error;
}

TEST(RunProgram, StopsAProgramAtTheTimeLimit)
{
    int calls = 0;
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = RunProgram({"sleep", "30"}, "", 200, [&] { ++calls; });
    EXPECT_EQ(run.status, ProgramRun::Status::TimedOut);
    // Ten seconds is far below the sleep's thirty, so passing means the program was ended rather
    // than waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "it was not stopped";
    EXPECT_GE(calls, 2) << "whileWaiting is called during the wait";
}

// A caller that stops waiting (Ctrl+C) by throwing from whileWaiting: the
// program goes too, and writes nothing into the files that are about to go.
TEST(RunProgram, StopsTheProgramWhenTheWaiterLeaves)
{
    TempDir dir;
    struct Leaving {};
    int calls = 0;
    // The callback throws on its second call, while the script is still in its one-second sleep.
    EXPECT_THROW(RunProgram({"sh", "-c", "sleep 1; echo late > late.txt"}, dir.path().string(), 10000,
                            [&] {
                                if (++calls == 2) throw Leaving{};
                            }),
                 Leaving);
    // Waiting 1.5 seconds takes the script past its sleep, so late.txt would exist had the program
    // outlived the throw.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "late.txt"));
}

TEST(RunProgram, KeepsOnlyTheFirst64KiBOfOutput)
{
    // 200000 bytes are written, yet exactly 65536 (64 × 1024) are kept, and the run still ends as
    // Exited.
    const ProgramRun run = RunProgram({"sh", "-c", "head -c 200000 /dev/zero"}, "", 10000);
    ASSERT_EQ(run.status, ProgramRun::Status::Exited);
    EXPECT_EQ(run.output.size(), 65536u);
}

TEST(FindProgram, SearchesPath)
{
    // Only the first character is checked: a PATH hit comes back as an absolute path.
    EXPECT_EQ(FindProgram("sh").front(), '/');
    EXPECT_EQ(FindProgram("kr29-no-such-program"), "");
    EXPECT_EQ(FindProgram(""), "");
}

// Puts a directory with a stand-in xdg-open first in PATH for one test.
class FakeOpener : public ::testing::Test {
protected:
    // The script writes one line per argument to a temporary name and then renames it, so
    // WaitForOpened never reads a half-written file; PATH is prefixed so this opener is found
    // first.
    void SetUp() override
    {
        const char* path = std::getenv("PATH");
        savedPath_ = path ? path : "";
        const std::string opener = dir_ / "xdg-open";
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir_ / "opened.tmp") << "\"\nmv \""
                              << (dir_ / "opened.tmp") << "\" \"" << (dir_ / "opened") << "\"\n";
        ::chmod(opener.c_str(), 0755);
        ::setenv("PATH", (dir_.path().string() + ":" + savedPath_).c_str(), 1);
    }
    // PATH belongs to the whole process, so it is put back for the tests that follow.
    void TearDown() override { ::setenv("PATH", savedPath_.c_str(), 1); }

    // Polls up to 500 times at 10 ms, about five seconds, because the opener may still be running
    // after OpenDocument returns; if "opened" never appears, ReadText of the missing file yields
    // an empty string and the comparison fails.
    std::string WaitForOpened()
    {
        for (int i = 0; i < 500 && !std::filesystem::exists(dir_.path() / "opened"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ReadText(dir_.path() / "opened");
    }

    TempDir dir_;
    std::string savedPath_;
};

TEST_F(FakeOpener, OpenDocumentHandsTheTargetOverWhole)
{
    // Quotes, spaces and "$(x)" must come through as one unchanged argument, giving exactly one
    // line.
    const std::string target = "/tmp/my \"odd\" $(x) track.kml";
    EXPECT_TRUE(OpenDocument(target));
    EXPECT_EQ(WaitForOpened(), target + "\n");
}

TEST(OpenDocument, FailsWithoutAnOpener)
{
    // PATH is saved first and set to an empty directory, so no opener can be found; the old value
    // is restored afterwards.
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    TempDir empty;
    ::setenv("PATH", empty.path().c_str(), 1);
    EXPECT_FALSE(OpenDocument("/tmp/x.kml"));
    ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace kr29
