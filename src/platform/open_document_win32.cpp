// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "base/win32_text.h"
#include "platform/open_document.h"

namespace kr29 {

bool OpenDocument(const std::string& target)
{
    if (target.empty()) return false;
    // The shell may hand the target to a COM extension; the window's thread has
    // COM already (then this only counts up), a plain thread gets it here.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const HINSTANCE result =
        ::ShellExecuteW(nullptr, L"open", WideFromUtf8(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com)) ::CoUninitialize();
    // Above 32 is success; the smaller values are error codes.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace kr29
