# SPDX-License-Identifier: GPL-3.0-or-later
# Writes a C++ source that holds Leaflet's script and style sheet as byte
# arrays, so a track report page carries them and opens without other files.
# Run as: cmake -DSCRIPT=leaflet.js -DSTYLE=leaflet.css -DOUTPUT=file.cpp -P embed_leaflet.cmake

# name: the array's name; path: the file; result: the C++ definition.
function(kr29_byte_array name path result)
  # Read as bytes: as text, CMake would drop the carriage returns.
  file(READ "${path}" hex HEX)
  file(SIZE "${path}" length)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${result} "const unsigned char ${name}[${length}] = {${bytes}};\nconstexpr std::size_t ${name}Size = ${length};\n" PARENT_SCOPE)
endfunction()

kr29_byte_array(kScript "${SCRIPT}" script)
kr29_byte_array(kStyle "${STYLE}" style)
file(WRITE "${OUTPUT}.tmp" "// Generated at build time from ${SCRIPT} and ${STYLE}.
#include \"track/leaflet_assets.h\"

namespace kr29 {

namespace {

${script}
${style}
}  // namespace

std::string_view LeafletScript() { return {reinterpret_cast<const char*>(kScript), kScriptSize}; }
std::string_view LeafletStyle() { return {reinterpret_cast<const char*>(kStyle), kStyleSize}; }

}  // namespace kr29
")
# Unchanged content leaves the source as it was: nothing to compile again.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
