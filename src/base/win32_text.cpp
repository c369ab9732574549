// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/win32_text.h"

#include <windows.h>

namespace kr29 {

std::wstring WideFromUtf8(std::string_view text)
{
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    // The first call, with no buffer, counts the UTF-16 units and the second fills them. The input
    // length is passed explicitly, so no terminator is counted. A count of 0 from a failed
    // conversion gives an empty string.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string Utf8FromWide(std::wstring_view text)
{
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    // This uses the same two-pass count and fill as WideFromUtf8. The default-character arguments
    // stay null, as CP_UTF8 requires.
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

std::string Win32ErrorText(unsigned long code)
{
    wchar_t* buffer = nullptr;
    // ALLOCATE_BUFFER has the system allocate the text and store its address through &buffer,
    // hence the cast; LocalFree below releases it. IGNORE_INSERTS leaves %1-style placeholders as
    // text. Language 0 lets the system choose.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length > 0 ? Utf8FromWide(std::wstring_view(buffer, length)) : std::string();
    if (buffer) ::LocalFree(buffer);
    // Trailing CR, LF, spaces and periods are stripped. For example, "The system cannot find the
    // file specified.\r\n" becomes "The system cannot find the file specified".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    // A code with no system text becomes "error " and the number, such as "error 1234".
    if (text.empty()) text = "error " + std::to_string(code);
    return text;
}

std::wstring FullPath(const std::wstring& name)
{
    // With no buffer, the call returns the size needed, terminator included. The second call
    // returns the length without it, so a result of needed or more means the buffer fell short,
    // and the name is returned unchanged.
    const DWORD needed = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return name;
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(name.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return name;
    full.resize(length);
    return full;
}

}  // namespace kr29
