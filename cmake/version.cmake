# Writes OUT with the project's version and, in a git checkout, what
# `git describe` says of it; rewritten only when that changes, so an
# unchanged tree rebuilds nothing.
execute_process(COMMAND git -C "${SOURCE_DIR}" describe --tags --always --dirty
                OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed ERROR_QUIET)
set(full "${VERSION}")
if(NOT failed AND described)
  set(full "${VERSION} (git ${described})")
endif()
set(text "// Generated at build time: the version the programs report.\n#pragma once\n#define DRAWBENCH_VERSION \"${full}\"\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
