// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/work_folder.h"

#include <fstream>
#include <string>

#include "base/file_names.h"

namespace kr29 {

namespace fs = std::filesystem;

namespace {

bool SameFolder(const fs::path& a, const fs::path& b)
{
    // equivalent() sees through letter case, short names and links.
    std::error_code ec;
    // An empty path on either side gives false, and so does any error from equivalent (such as a
    // folder that does not exist), so only two existing, matching folders count as the same.
    return !a.empty() && !b.empty() && fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

bool FolderIsWritable(const fs::path& folder)
{
    const fs::path probe = folder / ".kr29-write-check.tmp";
    bool made = false;
    {
        // Append mode leaves the contents of a file that already has this name untouched while the
        // test opens it.
        std::ofstream file(probe, std::ios::binary | std::ios::app);
        made = file.is_open();
    }
    std::error_code ec;
    // The stream closed when its block ended; a failed remove is ignored, since the answer rests
    // on the open alone.
    if (made) fs::remove(probe, ec);
    return made;
}

WorkFolder ChooseWorkFolder(const fs::path& current, const fs::path& programFolder, const fs::path& documents,
                            bool avoidProgramFolder)
{
    WorkFolder stay{current, false, {}};
    // Stays when current can be written and is not a program folder to avoid; with
    // avoidProgramFolder false, a writable program folder is kept.
    if (!(avoidProgramFolder && SameFolder(current, programFolder)) && FolderIsWritable(current)) return stay;
    if (documents.empty()) {
        // Each failure returns current with moved false and error set, so work goes on where it
        // was.
        stay.error = "the system names no documents folder";
        return stay;
    }
    const fs::path own = documents / "KR29";
    std::error_code ec;
    // create_directories succeeds on a folder that already exists, so later runs reuse
    // documents/KR29.
    fs::create_directories(own, ec);
    if (ec || !FolderIsWritable(own)) {
        stay.error = "cannot make " + TextOf(own) + (ec ? ": " + ec.message() : std::string());
        return stay;
    }
    return {own, true, {}};
}

}  // namespace kr29
