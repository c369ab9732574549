// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' main: the process takes the locale its environment names, as the
// window does for a user (a run with LANG=de_DE.UTF-8 writes and reads a
// decimal comma in printf and strtod), before GoogleTest runs the tests.
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
