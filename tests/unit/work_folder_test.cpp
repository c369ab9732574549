// SPDX-License-Identifier: GPL-3.0-or-later
// The folder the window works in: its start folder, or the user's own one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/work_folder.h"
#include "unit/track_test_support.h"

namespace kr29 {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// /proc takes no new file even from root, so the row holds in any account.
const fs::path kUnwritable = "/proc";

// The rows give the rule: the folder moves to Documents/KR29 when the start is the program folder
// and avoidProgramFolder is set, or when the start folder takes no file. Otherwise the start
// folder stays. The third row shows that the program folder alone does not force a move.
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
        // An unwritable start wins over the program folder, so the last row tests writability
        // alone.
        const fs::path start = c.startUnwritable ? kUnwritable : c.startInProgramFolder ? program : home.path() / "work";
        // Both candidate folders exist in every row, so a move can only come from the rule and
        // never from a missing folder.
        fs::create_directories(program);
        fs::create_directories(home.path() / "work");
        // Documents is not made beforehand, so the check of KR29 below shows that the folder is
        // created only when the window moves.
        const WorkFolder folder = ChooseWorkFolder(start, program, home.path() / "Documents", c.avoidProgramFolder);
        EXPECT_EQ(folder.moved, c.moved);
        EXPECT_EQ(folder.error, "");
        // A move always lands in the KR29 folder under the documents folder, never in the
        // documents folder itself.
        EXPECT_EQ(folder.path, c.moved ? home.path() / "Documents" / "KR29" : start);
        EXPECT_EQ(fs::is_directory(home.path() / "Documents" / "KR29"), c.moved);
        // The write check leaves nothing behind.
        EXPECT_FALSE(fs::exists(start / ".kr29-write-check.tmp"));
    }
}

// An existing KR29 folder is taken as found, with its files untouched. The empty program path
// shows that no program folder is needed once the start is unwritable.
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

// With nowhere to go, the start folder is kept, moved stays false and error says why.
// rfind(prefix, 0) == 0 checks that the error starts with the row's text, since the "cannot make "
// message goes on with details.
TEST(WorkFolder, NoUsersFolderToMoveTo)
{
    TempDir home;
    // A plain file named Documents blocks the making of Documents/KR29.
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

// Sets an environment variable for the test's scope (unset for nullopt), then
// puts the old value back.
class ScopedVariable {
public:
    // The old value is copied into a string before setenv or unsetenv runs, because those may
    // change the memory that getenv's pointer refers to.
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Restoring in the destructor runs on every way out of the scope, an ASSERT's early return
    // included.
    ~ScopedVariable()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // Copying is deleted so that the old value is put back exactly once.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // This holds the caller's pointer, not a copy. Every name in this file is a string literal,
    // which lives for the whole run.
    const char* name_;
    std::optional<std::string> old_;
};

// The documents folder of a desktop in the user's language: the file
// xdg-user-dirs writes, as it writes it, in $XDG_CONFIG_HOME or ~/.config.
TEST(WorkFolder, TheDocumentsFolderUserDirsNames)
{
    TempDir root;
    const fs::path home = root.path() / "home of Jürgen";
    const fs::path config = root.path() / "config";
    struct Case {
        const char* name;
        std::optional<std::string> configHome;  // XDG_CONFIG_HOME; nullopt: unset
        const char* folder;                      // the file's folder, under root; "" none written
        std::string text;                        // user-dirs.dirs
        fs::path expected;
    };
    // The layout xdg-user-dirs writes: a comment line, then NAME="$HOME/..." lines.
    const std::string german = "# This file is written by xdg-user-dirs-update\n"
                               "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                               "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                               "XDG_MUSIC_DIR=\"$HOME/Musik\"\n";
    // The rows give the rule. A value is read only inside double quotes, with $HOME/ or an
    // absolute path, and \" and \$ escapes are undone. The last matching line wins and a trailing
    // slash is dropped. An XDG_CONFIG_HOME that is not absolute is ignored, and an absolute one
    // stops ~/.config from being read. Anything else gives $HOME/Documents.
    const Case cases[] = {
        {"German desktop, ~/.config", std::nullopt, "home of Jürgen/.config", german, home / "Dokumente"},
        {"XDG_CONFIG_HOME", config.string(), "config", german, home / "Dokumente"},
        {"XDG_CONFIG_HOME relative: ignored", "config", "home of Jürgen/.config", german, home / "Dokumente"},
        {"absolute path, escapes, blanks", std::nullopt, "home of Jürgen/.config",
         "  XDG_DOCUMENTS_DIR = \"/srv/Ablage \\\"Büro\\\" \\$1\"\n", "/srv/Ablage \"Büro\" $1"},
        {"the last line wins", std::nullopt, "home of Jürgen/.config",
         german + "XDG_DOCUMENTS_DIR=\"$HOME/Belege/\"\n", home / "Belege"},
        {"the home folder itself", std::nullopt, "home of Jürgen/.config", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", home},
        {"no file", std::nullopt, "", "", home / "Documents"},
        {"no documents line", std::nullopt, "home of Jürgen/.config", "XDG_MUSIC_DIR=\"$HOME/Musik\"\n",
         home / "Documents"},
        {"not a value", std::nullopt, "home of Jürgen/.config",
         "#XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"Dokumente\"\nXDG_DOCUMENTS_DIR=$HOME/b\n"
         "XDG_DOCUMENTS_DIRS=\"$HOME/c\"\n",
         home / "Documents"},
        {"XDG_CONFIG_HOME set: ~/.config is not read", config.string(), "home of Jürgen/.config", german,
         home / "Documents"},
    };
    // HOME is set once for all rows, to a path holding a blank and a non-ASCII letter.
    const ScopedVariable homeVariable("HOME", home.string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders are emptied and home made again for each row, so no row reads a file an
        // earlier row wrote.
        fs::remove_all(config);
        fs::remove_all(home);
        fs::create_directories(home);
        // An empty folder field means that the row writes no user-dirs.dirs at all.
        if (*c.folder != '\0') {
            fs::create_directories(root.path() / c.folder);
            std::ofstream(root.path() / c.folder / "user-dirs.dirs") << c.text;
        }
        const fs::path previous = fs::current_path();
        fs::current_path(root.path());  // where a relative XDG_CONFIG_HOME would lead
        // Made inside the loop body, it puts XDG_CONFIG_HOME back at the end of each row.
        const ScopedVariable configVariable("XDG_CONFIG_HOME", c.configHome);
        const fs::path documents = DocumentsFolder();
        // The working directory is restored before the check, so a failing row does not leave the
        // process in root for the next one.
        fs::current_path(previous);
        EXPECT_EQ(documents, c.expected);
    }
}

// Without HOME and XDG_CONFIG_HOME the result is the empty path, the value ChooseWorkFolder turns
// into "the system names no documents folder".
TEST(WorkFolder, NoHomeNoDocumentsFolder)
{
    const ScopedVariable home("HOME", std::nullopt);
    const ScopedVariable config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(DocumentsFolder(), fs::path());
}

}  // namespace
}  // namespace kr29
