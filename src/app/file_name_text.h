// SPDX-License-Identifier: GPL-3.0-or-later
// File names between the window's text and the core. The core takes UTF-8
// names everywhere and hands them to the OS itself (base/file_names.h: wide
// characters on Windows), so a name typed into a field or shown in one goes
// as UTF-8 both ways, never through the ANSI code page (QFile::encodeName and
// toLocal8Bit on Windows), which has no letters for C:\Users\Jürgen\...
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace kr29 {

// A file name from the window for the core.
inline std::string Utf8FileName(const QString& name)
{
    const QByteArray utf8 = name.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

// A file name from the core for the window.
inline QString QtFileName(std::string_view utf8Name)
{
    return QString::fromUtf8(utf8Name.data(), static_cast<qsizetype>(utf8Name.size()));
}

}  // namespace kr29
