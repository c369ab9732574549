// SPDX-License-Identifier: GPL-3.0-or-later
// Where the window keeps the files it names without a folder (the log file,
// the track image, the converted files, the report): its current folder,
// unless that is the program's own install folder or cannot be written, as
// with a shortcut into Program Files for a user without administrator rights.
#pragma once

#include <filesystem>
#include <string>

namespace kr29 {

struct WorkFolder {
    std::filesystem::path path;  // where to work; the current folder when not moved
    bool moved = false;          // path is the user's documents folder for the program
    std::string error;           // why the move was needed but failed (then not moved)
};

// The decision, given the folders: moves to documents/KR29 (made here on first
// use) when current is programFolder (and avoidProgramFolder holds) or when
// current cannot be written.
WorkFolder ChooseWorkFolder(const std::filesystem::path& current, const std::filesystem::path& programFolder,
                            const std::filesystem::path& documents, bool avoidProgramFolder);

// True when a new file can be made in folder (tried, then removed): on Windows
// the permission bits do not tell what the folder's ACL allows.
bool FolderIsWritable(const std::filesystem::path& folder);

// The user's documents folder; empty when the system names none (one file per
// OS: documents_folder_posix.cpp, _win32.cpp). Elsewhere than on Windows, the
// XDG_DOCUMENTS_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (~/.config by default),
// else ~/Documents.
std::filesystem::path DocumentsFolder();

// Whether the program's own folder is a place for the user's files: on Windows
// the install folder belongs to the installer, so no; elsewhere the writable
// test alone decides.
bool AvoidsProgramFolder();

}  // namespace kr29
