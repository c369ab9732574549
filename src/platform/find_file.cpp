// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/find_file.h"
#include "base/file_names.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace kr29 {

namespace {

// Folds only the bytes a to z, so letters outside ASCII, including each byte of a UTF-8 sequence,
// must match exactly.
std::string ToUpperAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace

std::string FindFileIgnoringCase(const std::string& directory, const std::string& name)
{
    namespace fs = std::filesystem;
    const fs::path folder = directory.empty() ? fs::path(".") : PathOf(directory);
    // With an empty directory the exact path is the bare name, so every result stays relative,
    // e.g. "track.gpx" rather than "./track.gpx".
    const fs::path exact = directory.empty() ? PathOf(name) : folder / PathOf(name);
    std::error_code ec;
    if (fs::is_regular_file(exact, ec)) return TextOf(exact);

    // Sorted, so that the same directory always gives the same file.
    std::vector<std::string> matches;
    const std::string wanted = ToUpperAscii(name);
    // An error opening or advancing the listing ends the walk, keeping whatever matched so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = TextOf(it->path().filename());
        std::error_code entryError;  // an odd entry must not end the walk
        if (ToUpperAscii(entry) == wanted && it->is_regular_file(entryError)) matches.push_back(entry);
    }
    // With no match the exact path is returned although nothing is there, so the caller's failure
    // names the plain spelling.
    if (matches.empty()) return TextOf(exact);
    std::sort(matches.begin(), matches.end());
    // Byte order puts capitals first: "TRACK.GPX" wins over "track.gpx".
    return directory.empty() ? matches.front() : TextOf(folder / PathOf(matches.front()));
}

}  // namespace kr29
