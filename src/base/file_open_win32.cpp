// SPDX-License-Identifier: GPL-3.0-or-later
#include <stdio.h>

#include "base/file_names.h"
#include "base/win32_text.h"

namespace kr29 {

std::FILE* OpenFile(const std::string& utf8Name, const char* mode)
{
    // The name and the mode are both widened, since _wfopen takes wide text for each of them.
    return ::_wfopen(WideFromUtf8(utf8Name).c_str(), WideFromUtf8(mode).c_str());
}

}  // namespace kr29
