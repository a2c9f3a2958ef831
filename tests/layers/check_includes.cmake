# What the include roots cannot stop, looked for in the sources themselves: a quoted include
# that climbs with ".." finds its header beside the file, whatever the roots allow; and the
# machine reaches the host only through the interfaces it owns, so it includes no header of
# the system or the C library (one ending in ".h" between angle brackets: <unistd.h>,
# <sys/stat.h>; the C++ library's have no ".h").
#
#   cmake -DROOT=<source dir> -DDIRS=<dir;dir> -DMACHINE=<dir> [-DEXCLUDE=<regex>] -P check_includes.cmake

set(found)
foreach(dir ${DIRS})
  file(GLOB_RECURSE files ${ROOT}/${dir}/*.cpp ${ROOT}/${dir}/*.h ${ROOT}/${dir}/*.c)
  foreach(f ${files})
    file(RELATIVE_PATH rel ${ROOT} ${f})
    if(EXCLUDE AND rel MATCHES "${EXCLUDE}")
      continue()
    endif()
    file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${includes})
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]*)\"" AND CMAKE_MATCH_1 MATCHES "(^|/)\\.\\.(/|$)")
        list(APPEND found "${rel}: ${line}: an include climbs out of its root")
      endif()
      if(MACHINE AND rel MATCHES "^${MACHINE}/" AND line MATCHES "#[ \t]*include[ \t]*<[^>]*\\.h>")
        list(APPEND found "${rel}: ${line}: the PC-98 stand-in includes a POSIX or C header")
      endif()
    endforeach()
  endforeach()
endforeach()

if(found)
  list(JOIN found "\n" text)
  message("${text}")
  message(FATAL_ERROR "the includes above break the layers' direction")
endif()
