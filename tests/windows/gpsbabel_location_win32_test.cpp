// SPDX-License-Identifier: GPL-3.0-or-later
// GPSBabel found where its installer registers it: the App Paths entry, whose
// value is often quoted as a command line quotes its program. This test is
// built in a folder of its own, away from the stand-in gpsbabel.exe that
// would otherwise be found beside it.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "base/file_names.h"
#include "base/win32_text.h"
#include "wine_paths.h"
#include "platform/gpsbabel_location.h"

namespace kr29 {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kAppPath[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\gpsbabel.exe";

using test::FakeGpsbabel;
using test::Normalised;

// Built up in place: "\"" + text trips GCC 12's -Wrestrict.
std::string Quoted(const std::string& text)
{
    std::string quoted(1, '"');
    quoted += text;
    quoted += '"';
    return quoted;
}

void SetAppPath(DWORD type, const std::string& value)
{
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kAppPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring wide = WideFromUtf8(value);
    ::RegSetValueExW(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(wide.c_str()),
                     static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
}

TEST(GpsbabelLocation, TheAppPathsValueQuotedOrNot)
{
    const fs::path folder = fs::temp_directory_path() /
                            PathOf("GPS Babel Ü " + std::to_string(::GetCurrentProcessId()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(PathOf(FakeGpsbabel()), folder / "gpsbabel.exe");
    const std::string program = TextOf(folder / "gpsbabel.exe");
    ::SetEnvironmentVariableW(L"KR29_BABEL_FOLDER", folder.c_str());

    ASSERT_EQ(FindGpsbabel("gpsbabel"), "") << "found before any App Paths entry: the test cannot tell";
    struct Case {
        const char* name;
        DWORD type;
        std::string value;
        bool found;
    } const cases[] = {
        {"quoted", REG_SZ, Quoted(program), true},
        {"bare", REG_SZ, program, true},
        {"quoted, blanks around", REG_SZ, "  " + Quoted(program) + " ", true},
        {"expandable, quoted", REG_EXPAND_SZ, "\"%KR29_BABEL_FOLDER%\\gpsbabel.exe\"", true},
        {"quoted, no such file", REG_SZ, Quoted(TextOf(folder / "missing.exe")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetAppPath(c.type, c.value);
        const std::string found = FindGpsbabel("gpsbabel");
        EXPECT_EQ(Normalised(found), c.found ? Normalised(program) : "") << found;
        // Asked for by path or by another name, the entry is not looked at.
        EXPECT_EQ(FindGpsbabel(TextOf(folder / "other.exe")), "");
    }

    ::RegDeleteKeyW(HKEY_CURRENT_USER, kAppPath);
    ::SetEnvironmentVariableW(L"KR29_BABEL_FOLDER", nullptr);
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace kr29
