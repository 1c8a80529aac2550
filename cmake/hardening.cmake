# Debian's hardening flags on every build, so that the programs `cpack -G DEB`
# packs from this build tree are built as Debian builds its packages: stack
# protector, fortified libc calls, format checks, read-only relocations bound
# at start. The flags are dpkg-buildflags' own (hardening=+all), less what it
# gives without hardening (-g, -O2, path maps), so the build type still
# chooses optimisation and debug information.
option(DRAWBENCH_HARDEN "Build with Debian's hardening flags (dpkg-buildflags)" ON)
if(NOT DRAWBENCH_HARDEN OR DRAWBENCH_SANITIZE)
  # AddressSanitizer checks memory itself and does not intercept every
  # fortified libc call: its build goes without.
  return()
endif()
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found: building without Debian's hardening flags")
  return()
endif()

function(drawbench_hardening_flags kind out)
  foreach(setting +all -all)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=${setting}
                            ${DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(flags_${setting} UNIX_COMMAND "${flags}")
  endforeach()
  list(REMOVE_ITEM flags_+all ${flags_-all})
  set(${out} ${flags_+all} PARENT_SCOPE)
endfunction()

drawbench_hardening_flags(CPPFLAGS harden_cpp)
drawbench_hardening_flags(CXXFLAGS harden_cxx)
drawbench_hardening_flags(LDFLAGS harden_ld)
# glibc warns that _FORTIFY_SOURCE does nothing without optimisation.
foreach(flag IN LISTS harden_cpp)
  if(flag MATCHES "^-D_FORTIFY_SOURCE")
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
  else()
    add_compile_options(${flag})
  endif()
endforeach()
add_compile_options(${harden_cxx})
add_link_options(${harden_ld})
message(STATUS "Hardening: ${harden_cpp} ${harden_cxx} ${harden_ld}")
