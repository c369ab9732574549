// SPDX-License-Identifier: GPL-3.0-or-later
// The folder the window works in: its start folder, or the user's own one.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/work_folder.h"
#include "unit/track_test_support.h"

namespace kr29 {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// /proc takes no new file even from root, so the row holds in any account.
const fs::path kUnwritable = "/proc";

TEST(WorkFolder, StaysOrMovesToTheUsersFolder)
{
    struct Case {
        const char* name;
        bool startInProgramFolder;
        bool startUnwritable;
        bool avoidProgramFolder;
        bool moved;
    };
    const Case cases[] = {
        {"writable folder of its own", false, false, true, false},
        {"program folder, Windows rule", true, false, true, true},
        {"program folder, writable, elsewhere", true, false, false, false},
        {"folder that takes no file", false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const fs::path program = home.path() / "program";
        const fs::path start = c.startUnwritable ? kUnwritable : c.startInProgramFolder ? program : home.path() / "work";
        fs::create_directories(program);
        fs::create_directories(home.path() / "work");
        const WorkFolder folder = ChooseWorkFolder(start, program, home.path() / "Documents", c.avoidProgramFolder);
        EXPECT_EQ(folder.moved, c.moved);
        EXPECT_EQ(folder.error, "");
        EXPECT_EQ(folder.path, c.moved ? home.path() / "Documents" / "KR29" : start);
        EXPECT_EQ(fs::is_directory(home.path() / "Documents" / "KR29"), c.moved);
        // The write check leaves nothing behind.
        EXPECT_FALSE(fs::exists(start / ".kr29-write-check.tmp"));
    }
}

TEST(WorkFolder, TheUsersFolderIsKeptAndItsFilesStay)
{
    TempDir home;
    const fs::path own = home.path() / "Documents" / "KR29";
    fs::create_directories(own);
    std::ofstream(own / "KR29_TRK_64KB.bin") << "kept";
    const WorkFolder folder = ChooseWorkFolder(kUnwritable, {}, home.path() / "Documents", true);
    EXPECT_TRUE(folder.moved);
    EXPECT_EQ(folder.path, own);
    EXPECT_EQ(test::ReadText(own / "KR29_TRK_64KB.bin"), "kept");
}

TEST(WorkFolder, NoUsersFolderToMoveTo)
{
    TempDir home;
    std::ofstream(home.path() / "Documents") << "a file where the folder should be";
    struct Case {
        const char* name;
        fs::path documents;
        const char* error;
    };
    const Case cases[] = {
        {"none named", {}, "the system names no documents folder"},
        {"cannot be made", home.path() / "Documents", "cannot make "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WorkFolder folder = ChooseWorkFolder(kUnwritable, {}, c.documents, true);
        EXPECT_FALSE(folder.moved);
        EXPECT_EQ(folder.path, kUnwritable);
        EXPECT_EQ(folder.error.rfind(c.error, 0), 0u) << folder.error;
    }
}

}  // namespace
}  // namespace kr29
