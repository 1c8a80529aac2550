# `cpack -G DEB` in the build directory makes a Debian package of what
# `cmake --install` installs, under /usr, with its dependencies worked out
# by dpkg-shlibdeps from the programs' shared libraries.
set(CPACK_PACKAGE_NAME drawbench)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the drawbench developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop drawing benchmark for X11")
set(CPACK_PACKAGE_INSTALL_DIRECTORY drawbench)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_staging.cmake)
set(CPACK_DRAWBENCH_STRIP ${CMAKE_STRIP})

set(DRAWBENCH_MAINTAINER "drawbench developers <maintainers@drawbench.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DRAWBENCH_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's text is set in Liberation Sans where installed.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xvfb, openbox")
# The long description; CPack puts the summary above it and indents it as
# Debian wants (an empty line becomes " .").
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "drawbench opens one window with fifteen timed tests. Each test shows a
changing number, a growing text or a moving progress bar in one kind of
control (a label, a static text, a paint box, a progress bar) as fast as
the desktop allows, and shows how many milliseconds that took, the time
the X server took to show it included.

drawbench-batch runs the same tests in rounds, places the runner and the
X server on chosen CPUs, and reports medians with their confidence
intervals; it compares runs with a verdict, and writes JSON, CSV and SVG.")

include(CPack)
