# `cmake --build build --target uninstall` removes what the last `cmake --install` of this
# build installed (install_manifest.txt lists it, wherever --prefix or DESTDIR put it) and
# then the folders that are the program's own, once they are empty. Folders shared with
# other programs (bin, share/applications, the icon theme) stay.
if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT EXISTS "${MANIFEST}")
    message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing (no `cmake --install` from this build)")
  endif()
  file(STRINGS "${MANIFEST}" files)
  string(REPLACE "|" ";" OWN_FOLDERS "${OWN_FOLDERS}")
  set(folders)
  foreach(file IN LISTS files)
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      message(STATUS "Removing ${file}")
      file(REMOVE "${file}")
    endif()
    # The file's folders, innermost first, that end in one of the program's own.
    get_filename_component(folder "${file}" DIRECTORY)
    while(NOT folder STREQUAL "/" AND NOT folder STREQUAL "")
      foreach(own IN LISTS OWN_FOLDERS)
        string(LENGTH "/${own}" own_length)
        string(LENGTH "${folder}" folder_length)
        if(folder_length GREATER_EQUAL own_length)
          math(EXPR start "${folder_length} - ${own_length}")
          string(SUBSTRING "${folder}" ${start} -1 tail)
          if(tail STREQUAL "/${own}")
            list(APPEND folders "${folder}")
          endif()
        endif()
      endforeach()
      get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
  endforeach()
  # Longest first, so that a folder goes before the one that holds it.
  list(REMOVE_DUPLICATES folders)
  list(SORT folders ORDER DESCENDING)
  foreach(folder IN LISTS folders)
    file(GLOB left "${folder}/*" "${folder}/.*")
    if(IS_DIRECTORY "${folder}" AND NOT left)
      message(STATUS "Removing ${folder}/")
      file(REMOVE_RECURSE "${folder}")
    endif()
  endforeach()
  return()
endif()

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          "-DOWN_FOLDERS=${BALLOONSTORY_INSTALL_STORYDIR}/[]|${BALLOONSTORY_INSTALL_STORYDIR}|${BALLOONSTORY_MODULE_DIR}|${CMAKE_INSTALL_DOCDIR}"
          -P ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Removing what `cmake --install` installed"
  VERBATIM)
