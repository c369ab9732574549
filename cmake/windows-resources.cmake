# SPDX-License-Identifier: GPL-3.0-or-later
# kr29_windows_resources(TARGET DESCRIPTION): gives a Windows program its icon
# (the artwork's icon.svg, rendered at build time by the native build's
# kr29-artwork-png), a version resource from project(VERSION) and its
# application manifest (packaging/windows/).
enable_language(RC)

function(kr29_windows_resources target description)
  if(NOT KR29_NATIVE_BUILD)
    message(FATAL_ERROR "${target}: the icon needs a native build's kr29-artwork-png (set KR29_NATIVE_BUILD)")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  set(KR29_RES_NAME ${target})
  set(KR29_RES_DESCRIPTION "${description}")
  set(KR29_RES_ICON ${dir}/${target}.ico)
  set(KR29_RES_MANIFEST ${dir}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest.in ${KR29_RES_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${dir}/${target}.rc @ONLY)
  set(svg ${PROJECT_SOURCE_DIR}/src/app/artwork/icon.svg)
  set(render ${KR29_NATIVE_BUILD}/src/app/kr29-artwork-png)
  add_custom_command(OUTPUT ${KR29_RES_ICON}
    COMMAND ${render} ${svg} ${KR29_RES_ICON}
    DEPENDS ${svg} ${render}
    COMMENT "Rendering the icon of ${target}")
  # windres reads the icon and the manifest: both must exist first.
  set_source_files_properties(${dir}/${target}.rc PROPERTIES OBJECT_DEPENDS "${KR29_RES_ICON};${KR29_RES_MANIFEST}")
  target_sources(${target} PRIVATE ${dir}/${target}.rc ${KR29_RES_ICON})
endfunction()
