// SPDX-License-Identifier: GPL-3.0-or-later
// GPSBabel's Windows installer does not put it on PATH: after our own folder
// and PATH, look where the installer registers it and where it installs by default.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/win32_text.h"
#include "platform/gpsbabel_location.h"
#include "platform/run_program.h"

namespace kr29 {

namespace {

constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t kAppPathKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\gpsbabel.exe";

// Both registry views: a 32-bit installer writes to the other one on 64-bit Windows.
constexpr REGSAM kViews[] = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};

class RegistryKey {
public:
    RegistryKey(HKEY root, const std::wstring& path, REGSAM view)
    {
        if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key_) != ERROR_SUCCESS) key_ = nullptr;
    }
    ~RegistryKey()
    {
        if (key_) ::RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // A text value (empty name: the key's default value); empty when missing.
    std::wstring Text(const wchar_t* name) const
    {
        DWORD type = 0;
        DWORD bytes = 0;
        if (!key_ || ::RegQueryValueExW(key_, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return {};
        if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes == 0) return {};
        std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
        if (::RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) != ERROR_SUCCESS)
            return {};
        text.resize(wcsnlen(text.c_str(), text.size()));
        return type == REG_EXPAND_SZ ? Expanded(text) : text;
    }

    std::vector<std::wstring> SubkeyNames() const
    {
        std::vector<std::wstring> names;
        wchar_t name[256];
        for (DWORD i = 0; key_; ++i) {
            DWORD length = 256;
            if (::RegEnumKeyExW(key_, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            names.emplace_back(name, length);
        }
        return names;
    }

private:
    static std::wstring Expanded(const std::wstring& text)
    {
        const DWORD size = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
        if (size == 0) return text;
        std::wstring expanded(size, L'\0');
        const DWORD length = ::ExpandEnvironmentStringsW(text.c_str(), expanded.data(), size);
        expanded.resize(length > 0 && length <= size ? length - 1 : 0);
        return expanded;
    }

    HKEY key_ = nullptr;
};

std::wstring EnvironmentFolder(const wchar_t* name)
{
    wchar_t value[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableW(name, value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

// A path as the registry holds it, with blanks around it and often quoted as a
// command line quotes its program ("C:\Program Files\GPSBabel\gpsbabel.exe"):
// the text between the quotes.
std::wstring Unquoted(const std::wstring& text)
{
    constexpr wchar_t kBlanks[] = L" \t";
    const std::size_t start = text.find_first_not_of(kBlanks);
    if (start == std::wstring::npos) return {};
    if (text[start] == L'"') {
        const std::size_t end = text.find(L'"', start + 1);
        return text.substr(start + 1, end == std::wstring::npos ? std::wstring::npos : end - start - 1);
    }
    return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

std::wstring InFolder(const std::wstring& text)
{
    std::wstring folder = Unquoted(text);
    if (folder.empty()) return {};
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    return folder + L"gpsbabel.exe";
}

// The InstallLocation of every Uninstall entry whose display name starts with GPSBabel.
void AddUninstallLocations(HKEY root, REGSAM view, std::vector<std::wstring>& candidates)
{
    const RegistryKey uninstall(root, kUninstallKey, view);
    for (const std::wstring& name : uninstall.SubkeyNames()) {
        const RegistryKey entry(root, std::wstring(kUninstallKey) + L"\\" + name, view);
        const std::wstring displayName = entry.Text(L"DisplayName");
        if (displayName.starts_with(std::wstring_view(L"GPSBabel")))
            candidates.push_back(InFolder(entry.Text(L"InstallLocation")));
    }
}

std::vector<std::wstring> InstalledCandidates()
{
    std::vector<std::wstring> candidates;
    for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        for (const REGSAM view : kViews) AddUninstallLocations(root, view, candidates);
    for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        for (const REGSAM view : kViews)
            candidates.push_back(Unquoted(RegistryKey(root, kAppPathKey, view).Text(nullptr)));
    for (const wchar_t* variable : {L"ProgramFiles", L"ProgramW6432", L"ProgramFiles(x86)"})
        if (std::wstring folder = EnvironmentFolder(variable); !folder.empty())
            candidates.push_back(InFolder(folder + L"\\GPSBabel"));
    return candidates;
}

bool IsFile(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::string FindGpsbabel(const std::string& program)
{
    if (std::string found = FindProgram(program); !found.empty()) return found;
    // A path, or another program asked for by name, is not replaced.
    if (_stricmp(program.c_str(), kGpsbabelName) != 0 && _stricmp(program.c_str(), "gpsbabel.exe") != 0) return {};
    for (const std::wstring& candidate : InstalledCandidates())
        if (!candidate.empty() && IsFile(candidate)) return Utf8FromWide(candidate);
    return {};
}

}  // namespace kr29
