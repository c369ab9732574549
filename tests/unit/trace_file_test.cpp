// SPDX-License-Identifier: GPL-3.0-or-later
// The trace file's open: never through a link, never waiting on a named pipe.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/trace_file.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kr29 {
namespace {

#ifndef _WIN32
TEST(TraceFile, OnlyARegularFileIsOpenedAndEmptied)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kr29 trace file " + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "trace.jsonl";
    std::ofstream(file) << "old contents";
    const fs::path target = dir / "elsewhere.txt";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, dir / "link.jsonl");
    ASSERT_EQ(::mkfifo((dir / "pipe.jsonl").c_str(), 0600), 0);

    std::string error;
    std::FILE* opened = OpenTraceFileForWriting(file.string(), error);
    ASSERT_NE(opened, nullptr) << error;
    std::fputs("new", opened);
    std::fclose(opened);
    std::ifstream in(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "new");

    // A link or a pipe put in the file's place is refused at once.
    for (const char* name : {"link.jsonl", "pipe.jsonl"}) {
        SCOPED_TRACE(name);
        error.clear();
        EXPECT_EQ(OpenTraceFileForWriting((dir / name).string(), error), nullptr);
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(fs::file_size(target), 4u);
    fs::remove_all(dir);
}
#endif

}  // namespace
}  // namespace kr29
