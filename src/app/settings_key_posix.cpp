// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/settings_key.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace kr29 {

void CreateSettingsKey(const QSettings& settings)
{
    // <config>/TORVALE/KR29FWUP.conf: the organisation's directory is the key.
    QDir().mkpath(QFileInfo(settings.fileName()).absolutePath());
}

}  // namespace kr29
