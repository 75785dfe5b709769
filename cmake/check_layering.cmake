# Fails when a source file includes a header across an arrow that the build does
# not state. Run by ctest as: cmake -DSRC=<src dir> -DRULES=<file> -P check_layering.cmake
# RULES: a file the build writes, which sets `parts` (the platform parts), and for each
# part `uses_<part>` (the parts it uses) and `qt_<part>` (whether it links Qt: only those
# may include Qt headers).
cmake_minimum_required(VERSION 3.25)
set(failures "")

function(check_folder folder allowed_platform_parts may_use_qt forbidden_roots)
  file(GLOB_RECURSE files "${SRC}/${folder}/*.h" "${SRC}/${folder}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^#include ")
    foreach(line IN LISTS includes)
      set(bad "")
      if(line MATCHES "^#include \"platform/([a-z0-9_]+)/")
        if(NOT CMAKE_MATCH_1 IN_LIST allowed_platform_parts)
          set(bad "platform part '${CMAKE_MATCH_1}' is not among its uses")
        endif()
      elseif(line MATCHES "^#include \"([a-z]+)/")
        if(CMAKE_MATCH_1 IN_LIST forbidden_roots)
          set(bad "'${CMAKE_MATCH_1}' lies above it")
        endif()
      elseif(line MATCHES "^#include <Q" AND NOT may_use_qt)
        set(bad "it does not link Qt")
      endif()
      if(bad)
        file(RELATIVE_PATH rel "${SRC}" "${file}")
        list(APPEND failures "${rel}: ${line}: ${bad}")
      endif()
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

include(${RULES})
foreach(part IN LISTS parts)
  check_folder("platform/${part}" "${uses_${part}};${part}" ${qt_${part}} "shell;story")
endforeach()
# Shared platform headers at the top use no part, no Qt.
file(GLOB top_files "${SRC}/platform/*.h" "${SRC}/platform/*.cpp")
foreach(file IN LISTS top_files)
  file(STRINGS "${file}" includes REGEX "^#include [\"<](platform/[a-z]+/|Q)")
  if(includes)
    list(APPEND failures "${file}: ${includes}: shared platform code uses no part")
  endif()
endforeach()
# The story engine is standard C++ only.
check_folder(story "" FALSE "shell;platform")

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "includes across unstated arrows:\n${text}")
endif()
message(STATUS "layering: every include follows a stated arrow")
