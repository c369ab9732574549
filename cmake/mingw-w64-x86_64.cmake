# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-building for 64-bit Windows with Debian's MinGW-w64 (posix-thread variant,
# which std::thread needs). Programs run under Wine during the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KR29_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KR29_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KR29_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KR29_MINGW_TRIPLE}-windres)

# Extra prefixes (a Qt built for MinGW, say) come from CMAKE_PREFIX_PATH.
set(CMAKE_FIND_ROOT_PATH /usr/${KR29_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
