// SPDX-License-Identifier: GPL-3.0-or-later
// Windows: QSettings keeps the values under HKEY_CURRENT_USER\Software\<org>\<app>;
// the key is made at start, empty until the first connection is saved.
#include "app/settings_key.h"

#include <windows.h>

#include <string>

#include <QSettings>

namespace kr29 {

void CreateSettingsKey(const QSettings& settings)
{
    const std::wstring path = (QStringLiteral("Software\\") + settings.organizationName() + QLatin1Char('\\') +
                               settings.applicationName())
                                  .toStdWString();
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                        &key, nullptr) == ERROR_SUCCESS)
        RegCloseKey(key);
}

}  // namespace kr29
