# The Wayland window backend: the neutral toolkit layer over the foundation
# (platform/wayland/wl_connection...) and the drawing layer (draw.cpp), and
# the window program built on it. Defines the same ui:: names as the X11
# `ui` library, so nothing links both.
if(NOT DRAWBENCH_WAYLAND_ENABLED OR NOT TARGET ui_wayland_draw)
  return()
endif()

add_library(ui_wayland STATIC
  ${PROJECT_SOURCE_DIR}/platform/controls.cpp
  ${PROJECT_SOURCE_DIR}/platform/progressbar.cpp
  ${PROJECT_SOURCE_DIR}/platform/forms.cpp
  ${PROJECT_SOURCE_DIR}/platform/display.cpp
  ${PROJECT_SOURCE_DIR}/platform/compositor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wl_display.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wl_forms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wl_controls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wl_clipboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wl_escape.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wl_facts.cpp)
target_include_directories(ui_wayland PUBLIC ${PROJECT_SOURCE_DIR}/platform PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ui_wayland PUBLIC ui_rtl PRIVATE ui_wayland_core ui_wayland_draw PkgConfig::WaylandCursor
                      PkgConfig::Xkbcommon PkgConfig::Libdecor)
target_compile_definitions(ui_wayland PUBLIC DRAWBENCH_BUILT_BACKEND=Wayland)

# The window class and the program, as the X11 ones are built, on ui_wayland.
add_library(drawbench_form_wayland STATIC ${PROJECT_SOURCE_DIR}/src/Unit1.cpp)
target_include_directories(drawbench_form_wayland PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/res)
target_link_libraries(drawbench_form_wayland PUBLIC ui_wayland)

add_executable(drawbench-wayland ${PROJECT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(drawbench-wayland PRIVATE drawbench_form_wayland drawbench_version ui_backend_choice)

# The painted figure's per-commit feedback against one extra commit after
# the run, on the real window (bench/wayland_painted.sh runs it).
add_executable(drawbench-wl-painted ${PROJECT_SOURCE_DIR}/bench/wayland/wl_painted.cpp)
target_link_libraries(drawbench-wl-painted PRIVATE drawbench_form_wayland)

if(BUILD_TESTING)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/wayland_window ${CMAKE_BINARY_DIR}/tests/wayland_window)
endif()
