// SPDX-License-Identifier: GPL-3.0-or-later
// Paths as the Windows tests see them under Wine.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace kr29::test {

// The build names the stand-in GPSBabel by its Unix path; Wine shows the Unix root as Z:.
inline std::string FakeGpsbabel()
{
    std::string path = KR29_FAKE_GPSBABEL;
    if (!path.empty() && path.front() == '/') path = "Z:" + path;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// A path as Windows compares it: backslashes, no letter case.
inline std::string Normalised(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
    return path;
}

}  // namespace kr29::test
