// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/work_folder.h"

namespace kr29 {

namespace fs = std::filesystem;

namespace {

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool Take(std::string_view& text, std::string_view word)
{
    if (!text.starts_with(word)) return false;
    text.remove_prefix(word.size());
    return true;
}

void SkipBlanks(std::string_view& text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// One line of user-dirs.dirs read as xdg-user-dirs reads it:
//   XDG_DOCUMENTS_DIR="$HOME/Dokumente"   or   XDG_DOCUMENTS_DIR="/absolute/path"
// with backslash escapes inside the quotes. Anything else (another folder, a
// comment, a relative path, $HOME with no home) is no value.
std::optional<std::string> DocumentsLine(std::string_view line, const std::string& home)
{
    SkipBlanks(line);
    if (!Take(line, "XDG_DOCUMENTS_DIR")) return std::nullopt;
    SkipBlanks(line);
    if (!Take(line, "=")) return std::nullopt;
    SkipBlanks(line);
    if (!Take(line, "\"")) return std::nullopt;
    std::string value;
    if (Take(line, "$HOME")) {
        if (home.empty() || !(line.empty() || line.front() == '/' || line.front() == '"')) return std::nullopt;
        value = home;
    } else if (!line.starts_with('/')) {
        return std::nullopt;
    }
    for (; !line.empty() && line.front() != '"'; line.remove_prefix(1)) {
        if (line.front() == '\\' && line.size() > 1) line.remove_prefix(1);
        value += line.front();
    }
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    return value;
}

// The documents folder user-dirs.dirs names (the last line that names one), as
// xdg-user-dirs writes it in the user's language: ~/Dokumente on a German desktop.
std::optional<std::string> UserDirsDocuments(const std::string& home)
{
    fs::path config = Variable("XDG_CONFIG_HOME");
    if (!config.is_absolute()) {  // unset, empty or relative: the default
        if (home.empty()) return std::nullopt;
        config = fs::path(home) / ".config";
    }
    std::ifstream file(config / "user-dirs.dirs");
    std::optional<std::string> documents;
    for (std::string line; std::getline(file, line);)
        if (std::optional<std::string> value = DocumentsLine(line, home)) documents = std::move(value);
    return documents;
}

}  // namespace

std::filesystem::path DocumentsFolder()
{
    const std::string home = Variable("HOME");
    if (std::optional<std::string> named = UserDirsDocuments(home)) return fs::path(*named);
    if (home.empty()) return {};
    return fs::path(home) / "Documents";
}

bool AvoidsProgramFolder() { return false; }

}  // namespace kr29
