# Run by cpack on its staging tree before the package is made: man pages
# compressed with gzip -9n, as Debian packages carry them (no name or time
# in the header, so the package is the same from one build to the next).
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/*.[1-9]")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${page} failed")
  endif()
endforeach()
