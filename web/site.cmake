# SPDX-License-Identifier: GPL-3.0-or-later
# Copies the page's files into SITE beside kr29.js and kr29.wasm, and writes
# the service worker with the list of what it keeps and a cache name that
# changes with their content.
# Run as: cmake -DSOURCE=web -DSITE=site -DICON=icon.svg -DFILES="a;b" -P site.cmake
foreach(file IN LISTS FILES)
  file(COPY_FILE ${SOURCE}/${file} ${SITE}/${file} ONLY_IF_DIFFERENT)
endforeach()
file(COPY_FILE ${ICON} ${SITE}/icon.svg ONLY_IF_DIFFERENT)
set(kept ${FILES} icon.svg kr29.js kr29.wasm)
set(all "")
set(list "")
foreach(file IN LISTS kept)
  file(SHA256 ${SITE}/${file} hash)
  string(APPEND all "${hash}")
  string(APPEND list "  './${file}',\n")
endforeach()
string(SHA256 version "${all}")
string(SUBSTRING ${version} 0 16 version)
file(READ ${SOURCE}/sw.js worker)
string(REPLACE "@KR29_CACHE_VERSION@" "${version}" worker "${worker}")
string(REPLACE "@KR29_CACHED_FILES@" "${list}" worker "${worker}")
file(WRITE ${SITE}/sw.js.tmp "${worker}")
file(COPY_FILE ${SITE}/sw.js.tmp ${SITE}/sw.js ONLY_IF_DIFFERENT)
file(REMOVE ${SITE}/sw.js.tmp)
