# Run by cpack on its staging tree before the package is made, to finish it
# as Debian's own tools would:
# - the programs lose the .comment and .note sections as well (compiler
#   versions: nothing a user needs), which plain strip keeps;
# - man pages and the changelog are compressed with gzip -9n (no name or
#   time in the header, so the package is the same from one build to the
#   next).
file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*" "${CPACK_TEMPORARY_DIRECTORY}/*/libexec/drawbench/*")
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/*.[1-9]")
file(GLOB_RECURSE changelogs "${CPACK_TEMPORARY_DIRECTORY}/*/share/doc/drawbench/changelog")
if(NOT programs OR NOT pages OR NOT changelogs)
  message(FATAL_ERROR "no programs, man pages or changelog under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_DRAWBENCH_STRIP}" --remove-section=.comment --remove-section=.note "${program}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip ${program} failed")
  endif()
endforeach()
foreach(file IN LISTS pages changelogs)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endforeach()
