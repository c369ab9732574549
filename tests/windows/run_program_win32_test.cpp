// SPDX-License-Identifier: GPL-3.0-or-later
// Starting programs on Windows: every argument reaches the program whole (no
// shell, the runtime's quoting rules), in a working directory with any letters,
// with its output, exit code and time limit. The program is a stand-in
// gpsbabel.exe built beside this test (fake_gpsbabel.cpp).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/file_names.h"
#include "base/win32_text.h"
#include "wine_paths.h"
#include "convert/gpsbabel.h"
#include "platform/open_document.h"
#include "platform/run_program.h"

namespace kr29 {
namespace {

namespace fs = std::filesystem;

using test::FakeGpsbabel;
using test::Normalised;

// Binary mode keeps every byte as written, so the log and the output files compare exactly with
// the "\n" text they are expected to hold.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An empty value passes a null pointer, which removes the variable. This is how TearDown clears
// each setting.
void SetVariable(const wchar_t* name, const std::string& value)
{
    ::SetEnvironmentVariableW(name, value.empty() ? nullptr : WideFromUtf8(value).c_str());
}

// 32768 wide characters fit any environment value. A return of 0 means unset, and a return at or
// above the size is the length still needed. Both cases yield "".
std::string Variable(const wchar_t* name)
{
    std::wstring value(32768, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    value.resize(length < value.size() ? length : 0);
    return Utf8FromWide(value);
}

// A private folder whose name has letters beyond ASCII, the stand-in's log in
// it, and its settings cleared afterwards.
class RunProgramWin32 : public ::testing::Test {
protected:
    // The process id and the test's name make the folder unique, so parallel runs and earlier
    // leftovers do not collide.
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               PathOf("kr29 Ü 日本 " + std::to_string(::GetCurrentProcessId()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        log_ = dir_ / "log.txt";
        // Every run of the program FakeGpsbabel() names appends its arguments here, one a line,
        // then <end>.
        SetVariable(L"KR29_FAKE_GPSBABEL_LOG", TextOf(log_));
        // Saved because one test prepends folders to PATH; TearDown puts it back.
        savedPath_ = Variable(L"PATH");
    }
    void TearDown() override
    {
        // All five settings are cleared so that an exit code, sleep or output size left by a
        // failed test cannot reach the next.
        for (const wchar_t* name : {L"KR29_FAKE_GPSBABEL_LOG", L"KR29_FAKE_GPSBABEL_EXIT",
                                    L"KR29_FAKE_GPSBABEL_SLEEP_MS", L"KR29_FAKE_GPSBABEL_OUTPUT",
                                    L"KR29_FAKE_GPSBABEL_SET_EVENT"})
            SetVariable(name, "");
        SetVariable(L"PATH", savedPath_);
        std::error_code ec;
        // The error_code form keeps a folder that cannot be removed, such as one with a file still
        // open, from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }

    std::string Dir() const { return TextOf(dir_); }

    fs::path dir_;
    fs::path log_;
    std::string savedPath_;
};

TEST_F(RunProgramWin32, PassesEachArgumentWholeInAWorkingDirectoryWithAnyLetters)
{
    // Five bytes, which the program reports back in its output file as "from 5 bytes".
    std::ofstream(dir_ / PathOf("Müller Ü.sbp"), std::ios::binary) << "12345";
    // Each argument carries a quoting hazard: blanks, tabs, quotes, trailing or doubled
    // backslashes, an empty string, cmd.exe characters and non-ASCII letters. None holds a
    // newline, which would split the one-a-line log.
    const std::vector<std::string> arguments = {
        "-f", "Müller Ü.sbp", "日本", "a b", "", "say \"hi\"", "\"", "a&b", "a & b", "%PATH%", "^", "a^b",
        "|<>", "C:\\dir\\", "C:\\My Files\\", "two\\\\\"quoted\\\\", "tab\there", "kml,lines=1,points=0",
        "-F", "Ausgabe ö.gpx"};
    std::vector<std::string> argv = {FakeGpsbabel()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());

    const ProgramRun run = RunProgram(argv, Dir(), 60000);

    ASSERT_EQ(run.status, ProgramRun::Status::Exited) << run.error;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::string expected;
    for (const std::string& a : arguments) expected += a + "\n";
    // The log lists arguments from the second on, so it must match the list exactly, without the
    // program path.
    EXPECT_EQ(ReadText(log_), expected + "<end>\n");
    // It ran in the folder: the input was found there and the output went there.
    EXPECT_EQ(ReadText(dir_ / PathOf("Ausgabe ö.gpx")), "<gpx><!-- from 5 bytes --></gpx>\n");
    EXPECT_NE(run.output.find("fake gpsbabel: wrote Ausgabe ö.gpx"), std::string::npos) << run.output;
}

TEST_F(RunProgramWin32, Outcomes)
{
    std::ofstream(dir_ / "script.bat") << "@echo off\r\n";
    SetVariable(L"KR29_FAKE_GPSBABEL_EXIT", "3");
    ProgramRun run = RunProgram({FakeGpsbabel()}, Dir(), 60000);
    ASSERT_EQ(run.status, ProgramRun::Status::Exited) << run.error;
    EXPECT_EQ(run.exitCode, 3);
    // The exit message goes to stderr, so finding it in run.output shows that stderr is merged
    // with stdout.
    EXPECT_NE(run.output.find("fake gpsbabel: ending with 3"), std::string::npos) << "stderr is kept: " << run.output;
    SetVariable(L"KR29_FAKE_GPSBABEL_EXIT", "");

    // Each row's error text is matched as a substring, so details such as the system's reason may
    // follow it.
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::string directory;
        ProgramRun::Status status;
        std::string error;
    } const cases[] = {
        {"not in PATH", {"kr29-no-such-program"}, "", ProgramRun::Status::NotFound, "program not found"},
        {"no such path", {Dir() + "\\missing.exe"}, "", ProgramRun::Status::NotFound, "program not found"},
        {"nothing to run", {}, "", ProgramRun::Status::CannotStart, "no program given"},
        {"no such working directory", {FakeGpsbabel()}, Dir() + "\\missing", ProgramRun::Status::CannotStart,
         "cannot change to " + Dir() + "\\missing: "},
        {"a batch file would go through cmd.exe", {Dir() + "\\script.bat", "&calc"}, "",
         ProgramRun::Status::CannotStart, "cmd.exe"},
        {"not a program", {Dir() + "\\log.txt"}, "", ProgramRun::Status::CannotStart, "cannot start "},
    };
    // The log becomes plain text, which exists but is no executable, for the "not a program" row.
    std::ofstream(log_) << "not a program";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run = RunProgram(c.argv, c.directory, 60000);
        EXPECT_EQ(run.status, c.status) << run.error;
        EXPECT_NE(run.error.find(c.error), std::string::npos) << run.error;
    }
}

// The program sleeps 60 s against a 300 ms limit, so finishing within 30 s shows it was stopped.
// Two or more callbacks show the wait polls rather than blocking once.
TEST_F(RunProgramWin32, StopsAProgramAtTheTimeLimit)
{
    SetVariable(L"KR29_FAKE_GPSBABEL_SLEEP_MS", "60000");
    int calls = 0;
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = RunProgram({FakeGpsbabel(), "-F", "late.gpx"}, Dir(), 300, [&] { ++calls; });
    EXPECT_EQ(run.status, ProgramRun::Status::TimedOut) << run.error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "it was not stopped";
    EXPECT_GE(calls, 2) << "whileWaiting is called during the wait";
    // Stopped before it wrote anything.
    EXPECT_FALSE(fs::exists(dir_ / "late.gpx"));
}

// The program writes 1,000,000 bytes in 4096-byte blocks. Only 65536 are kept, yet the run must
// end as Exited with code 0 well inside the limit. That needs the rest read off the pipe: a
// program left writing into a full pipe would block instead of finishing.
TEST_F(RunProgramWin32, KeepsTheFirst64KiBAndDrainsTheRest)
{
    SetVariable(L"KR29_FAKE_GPSBABEL_OUTPUT", "1000000");
    const ProgramRun run = RunProgram({FakeGpsbabel()}, Dir(), 120000);
    ASSERT_EQ(run.status, ProgramRun::Status::Exited) << run.error;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output.size(), 65536u);
}

TEST_F(RunProgramWin32, FindsTheProgramBesideUsThenInPath)
{
    // This test is built beside gpsbabel.exe, as kr29.exe may be installed.
    EXPECT_EQ(Normalised(FindProgram("gpsbabel")), Normalised(FakeGpsbabel()));
    // Dropping the four characters of ".exe" checks that a full path without the extension is
    // still found.
    std::string withoutExe = FakeGpsbabel();
    withoutExe.resize(withoutExe.size() - 4);
    EXPECT_EQ(Normalised(FindProgram(withoutExe)), Normalised(FakeGpsbabel()));
    EXPECT_EQ(FindProgram("kr29-no-such-program"), "");
    EXPECT_EQ(FindProgram(""), "");

    const fs::path bin = dir_ / PathOf("bin Ö");
    fs::create_directories(bin);
    fs::copy_file(PathOf(FakeGpsbabel()), bin / "other-babel.exe");
    // PATH begins with a folder that does not exist and a quoted entry with a blank and Ö. The
    // search must skip the first and unquote the second.
    SetVariable(L"PATH", "C:\\kr29-missing;\"" + TextOf(bin) + "\";" + savedPath_);
    EXPECT_EQ(Normalised(FindProgram("other-babel")), Normalised(TextOf(bin / "other-babel.exe")));
    // RunProgram finds a bare name by the same search.
    const ProgramRun run = RunProgram({"other-babel", "x y"}, Dir(), 60000);
    ASSERT_EQ(run.status, ProgramRun::Status::Exited) << run.error;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(ReadText(log_), "x y\n<end>\n");
}

// An inheritable handle of ours that is not the program's input or output
// stays ours: the program cannot signal the event behind it.
TEST_F(RunProgramWin32, HandsOnlyItsPipeAndInputToTheProgram)
{
    // The event is inheritable and manual-reset, so one signal stays visible. Its handle value
    // goes to the program through the environment.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE event = ::CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    SetVariable(L"KR29_FAKE_GPSBABEL_SET_EVENT", std::to_string(reinterpret_cast<INT_PTR>(event)));

    const ProgramRun run = RunProgram({FakeGpsbabel()}, Dir(), 60000);
    ASSERT_EQ(run.status, ProgramRun::Status::Exited) << run.error;
    // A zero-time wait that times out means the event was never signalled.
    EXPECT_EQ(::WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the program got our event";

    // The check itself: a program that inherits every handle does signal it.
    std::wstring commandLine = L"gpsbabel";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // With handle inheritance on and no list of handles, every inheritable handle passes, so the
    // same value names the event in the child. This proves the check above can fail.
    ASSERT_TRUE(::CreateProcessW(WideFromUtf8(FakeGpsbabel()).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process));
    ::WaitForSingleObject(process.hProcess, 60000);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    EXPECT_EQ(::WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    ::CloseHandle(event);
}

TEST_F(RunProgramWin32, OpenDocumentFailsWithoutADocument)
{
    // Both the empty path and a path that does not exist give false.
    EXPECT_FALSE(OpenDocument(""));
    EXPECT_FALSE(OpenDocument(Dir() + "\\no such track.kml"));
}

// The conversion's two runs, as the core builds them, side by side on two threads.
TEST_F(RunProgramWin32, GpsbabelRunsOfTheConversion)
{
    // Logging is off because the two runs below are concurrent and would write into one log.
    SetVariable(L"KR29_FAKE_GPSBABEL_LOG", "");
    std::ofstream(dir_ / PathOf("Spur Ü.nmea"), std::ios::binary) << "$GPRMC\r\n";
    // Each slot is written by one thread only, the KML thread filling the second, and both are
    // read after join.
    std::string problems[2];
    std::thread kml([&] {
        problems[1] = RunGpsbabel(GpsbabelArguments("gpsbabel", GpsbabelOutput::Kml, "Spur Ü.nmea", "Spur Ü.kml", true),
                                  "Spur Ü.kml", Dir(), 60000, {});
    });
    problems[0] = RunGpsbabel(GpsbabelArguments("gpsbabel", GpsbabelOutput::Gpx, "Spur Ü.nmea", "Spur Ü.gpx", false),
                              "Spur Ü.gpx", Dir(), 60000, {});
    kml.join();
    EXPECT_EQ(problems[0], "");
    EXPECT_EQ(problems[1], "");
    // "$GPRMC\r\n" is 8 bytes: binary mode writes the \r\n unchanged.
    EXPECT_EQ(ReadText(dir_ / PathOf("Spur Ü.gpx")), "<gpx><!-- from 8 bytes --></gpx>\n");
    EXPECT_EQ(ReadText(dir_ / PathOf("Spur Ü.kml")), "<kml><!-- from 8 bytes --></kml>\n");

    SetVariable(L"KR29_FAKE_GPSBABEL_EXIT", "1");
    // A nonzero exit is a failure even though the file was written. The text names the output, the
    // exit status and the program's own output in parentheses.
    EXPECT_EQ(RunGpsbabel(GpsbabelArguments("gpsbabel", GpsbabelOutput::Gpx, "Spur Ü.nmea", "Neu.gpx", false), "Neu.gpx",
                          Dir(), 60000, {}),
              "GPSBabel did not generate Neu.gpx: exit status 1 (fake gpsbabel: wrote Neu.gpx)");
}

}  // namespace
}  // namespace kr29
