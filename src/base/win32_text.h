// SPDX-License-Identifier: GPL-3.0-or-later
// UTF-8 <-> UTF-16 for the Windows wide-character API. Windows builds only.
#pragma once

#include <string>
#include <string_view>

namespace kr29 {

// Invalid UTF-8 becomes U+FFFD, as MultiByteToWideChar makes it.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);
// The system's text for an error code (GetLastError), without the line end.
std::string Win32ErrorText(unsigned long code);
// The full path of a name (one relative to the current folder, say); the name
// itself when the system cannot tell.
std::wstring FullPath(const std::wstring& name);

}  // namespace kr29
