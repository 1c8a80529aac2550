# The Wayland backend's drawing layer: canvas, bitmaps and fonts on cairo and
# pango, drawing into memory buffers. It defines the same ui:: names as the
# X11 `ui` library, so nothing links both.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WAYLAND_DRAW IMPORTED_TARGET cairo pangocairo pangoft2 freetype2)
if(NOT WAYLAND_DRAW_FOUND)
  message(STATUS "cairo, pango or freetype development files missing: the Wayland drawing layer is left out")
  return()
endif()

add_library(ui_wayland_draw STATIC ${PROJECT_SOURCE_DIR}/platform/graphics.cpp ${CMAKE_CURRENT_LIST_DIR}/draw.cpp)
target_include_directories(ui_wayland_draw PUBLIC ${PROJECT_SOURCE_DIR}/platform ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ui_wayland_draw PUBLIC ui_rtl PkgConfig::WAYLAND_DRAW PRIVATE Fontconfig::Fontconfig)

# The cost of one text cell drawn into a memory buffer, beside bare Xft's
# (bench/draw_textout.cpp).
add_executable(drawbench-draw-textout ${PROJECT_SOURCE_DIR}/bench/draw_textout.cpp)
target_link_libraries(drawbench-draw-textout PRIVATE ui_wayland_draw X11::X11 X11::Xft)

if(BUILD_TESTING)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/wayland_draw ${CMAKE_BINARY_DIR}/tests/wayland_draw)
endif()
