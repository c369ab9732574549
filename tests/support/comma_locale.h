// SPDX-License-Identifier: GPL-3.0-or-later
// The process switched to a German locale, as the window's toolkit switches to
// the user's: printf, strtod and streams then write and read a decimal comma.
#pragma once

#include <clocale>
#include <cstring>

namespace kr29::test {

class CommaLocale {
public:
    CommaLocale()
    {
        // The POSIX name, then what the Windows C runtimes call it.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de-DE", "German_Germany.1252"}) {
            if (std::setlocale(LC_ALL, name) != nullptr && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
                active_ = true;
                return;
            }
        }
        std::setlocale(LC_ALL, "C");
    }
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    // Whether a locale with a decimal comma is in force.
    bool Active() const { return active_; }

private:
    bool active_ = false;
};

}  // namespace kr29::test
