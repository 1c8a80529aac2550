# What `cmake --install` puts under the prefix, in the GNU directories:
#   bin/                              drawbench, drawbench-batch
#   libexec/drawbench/                drawbench-overhead (run by developers
#                                     and scripts, not a command for PATH);
#                                     drawbench-wayland and
#                                     drawbench-batch-wayland where the
#                                     Wayland backend is built
#   share/applications/               drawbench.desktop
#   share/metainfo/                   AppStream data
#   share/icons/hicolor/*/apps/       the icon, PNG per size and SVG
#   share/man/man1/                   drawbench.1, drawbench-batch.1
#   share/bash-completion/completions drawbench-batch
#   share/doc/drawbench/              README.md, copyright (the licence),
#                                     changelog, batch-report.schema.json

# The AppStream id, reverse-DNS as AppStream asks.
set(DRAWBENCH_APPSTREAM_ID org.drawbench.drawbench)

install(TARGETS drawbench drawbench-batch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The overhead tool measures our layers against raw Xlib for the people who
# work on them (scripts/overhead.sh); a user has no reason to find it on
# PATH, so it goes where programs run by programs or by hand go.
install(TARGETS drawbench-overhead RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/drawbench)
# The Wayland builds are run by the installed programs when Wayland is
# chosen (platform/backend_choice.h looks for them there), never from PATH.
# They exist only where the Wayland backend is built, and must be defined
# before this file is included.
foreach(wayland_build drawbench-wayland drawbench-batch-wayland)
  if(TARGET ${wayland_build})
    install(TARGETS ${wayland_build} RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/drawbench)
  endif()
endforeach()

# Test names and ids for the completion, from the one table of timed tests.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/TimedTests.h test_rows
     REGEX "^ *{\"[a-z_.0-9]+\", \"Button[0-9]+\"")
set(DRAWBENCH_TEST_IDS "")
set(DRAWBENCH_TEST_NAMES "")
foreach(row IN LISTS test_rows)
  string(REGEX MATCH "{\"([a-z_.0-9]+)\", \"(Button[0-9]+)\"" _ "${row}")
  string(APPEND DRAWBENCH_TEST_IDS " ${CMAKE_MATCH_1}")
  string(APPEND DRAWBENCH_TEST_NAMES " ${CMAKE_MATCH_2}")
endforeach()
string(STRIP "${DRAWBENCH_TEST_IDS}" DRAWBENCH_TEST_IDS)
string(STRIP "${DRAWBENCH_TEST_NAMES}" DRAWBENCH_TEST_NAMES)
list(LENGTH test_rows test_count)
if(NOT test_count EQUAL 15)
  message(FATAL_ERROR "found ${test_count} rows in src/TimedTests.h, not 15: the completion's pattern needs updating")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/TimedTests.h)

set(data ${PROJECT_SOURCE_DIR}/data)
set(generated ${PROJECT_BINARY_DIR}/data)
configure_file(${data}/man/drawbench.1.in ${generated}/drawbench.1 @ONLY)
configure_file(${data}/man/drawbench-batch.1.in ${generated}/drawbench-batch.1 @ONLY)
configure_file(${data}/${DRAWBENCH_APPSTREAM_ID}.metainfo.xml.in ${generated}/${DRAWBENCH_APPSTREAM_ID}.metainfo.xml @ONLY)
configure_file(${data}/completion/drawbench-batch.in ${generated}/drawbench-batch @ONLY)

install(FILES ${data}/drawbench.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${generated}/${DRAWBENCH_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${generated}/drawbench.1 ${generated}/drawbench-batch.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The licence goes in the copyright file (a second copy as LICENSE would be
# one too many for Debian); the schema is what a reader of the JSON reports
# validates them against.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${data}/copyright ${data}/changelog
              ${PROJECT_SOURCE_DIR}/docs/batch-report.schema.json
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# bash-completion says where completions go; it is asked relative to its
# own prefix so that `cmake --install --prefix` moves them along.
set(completion_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(completion_abs bash-completion completionsdir)
  pkg_get_variable(completion_prefix bash-completion prefix)
  if(completion_abs AND completion_prefix)
    file(RELATIVE_PATH completion_rel ${completion_prefix} ${completion_abs})
    if(NOT completion_rel MATCHES "^\\.\\.")
      set(completion_dir ${completion_rel})
    endif()
  endif()
endif()
set(DRAWBENCH_BASH_COMPLETION_DIR ${completion_dir} CACHE STRING "Where the bash completion goes, relative to the prefix")
install(FILES ${generated}/drawbench-batch DESTINATION ${DRAWBENCH_BASH_COMPLETION_DIR})

# The icon: drawn once as SVG, rendered to the usual hicolor sizes at build
# time, so the PNGs never go stale. The window keeps its own 32x32 XPM.
find_program(RSVG_CONVERT rsvg-convert)
if(NOT RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert is missing (librsvg2-bin): it renders the icon's PNG sizes")
endif()
set(icon_svg ${data}/icons/drawbench.svg)
set(icon_pngs "")
foreach(size 16 22 24 32 48 64 128 256)
  set(png ${generated}/icons/${size}x${size}/drawbench.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/icons/${size}x${size}
    COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${icon_svg}
    DEPENDS ${icon_svg}
    COMMENT "Icon ${size}x${size}"
    VERBATIM)
  list(APPEND icon_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(drawbench_icons ALL DEPENDS ${icon_pngs})
install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
