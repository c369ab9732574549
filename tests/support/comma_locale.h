// SPDX-License-Identifier: GPL-3.0-or-later
// The process switched to a German locale, as the window's toolkit switches to
// the user's: printf, strtod and streams then write and read a decimal comma.
// On Linux the locale comes from the build's own folder (LOCPATH, set for each
// test by the build), not from what the machine has generated.
#pragma once

#include <clocale>
#include <cstring>
#include <string>

namespace kr29::test {

class CommaLocale {
public:
    CommaLocale() : previous_(std::setlocale(LC_ALL, nullptr))
    {
        // The POSIX name, then what the Windows C runtimes call it.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de-DE", "German_Germany.1252"}) {
            if (std::setlocale(LC_ALL, name) != nullptr && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
                active_ = true;
                return;
            }
        }
        std::setlocale(LC_ALL, previous_.c_str());
    }
    // Back to the locale the test started in (the environment's, say).
    ~CommaLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    // Whether a locale with a decimal comma is in force.
    bool Active() const { return active_; }

private:
    std::string previous_;
    bool active_ = false;
};

// Runs work in the "C" locale, whatever locale the process is in, and gives
// back its result: for reference text made with printf, and for reading
// machine text with strtod, stod or sscanf, which stop at the point in a
// comma locale.
template <typename Work>
auto InCLocale(Work work) -> decltype(work())
{
    struct Restore {
        std::string locale = std::setlocale(LC_ALL, nullptr);
        ~Restore() { std::setlocale(LC_ALL, locale.c_str()); }
    } restore;
    std::setlocale(LC_ALL, "C");
    return work();
}

}  // namespace kr29::test
