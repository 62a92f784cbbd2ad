# cmake -DROOT=<tree> -P CheckLayers.cmake
# Fails when a file of src/<folder>/ or tests/src/<folder>/ includes a folder
# of src/ that lies above its own in the layer order, so a call in the wrong
# direction is caught before it is linked.
# gui/platform holds the window and its back ends, below the rest of the GUI;
# its link line keeps it off everything but util and the modules.
set(layers util plugin users net repo protocol workspace app server client git_import cli gui/platform gui gui/views
  gui/admin)
set(folder_form "([a-z_]+/(platform|views|admin)|[a-z_]+)/")
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<tree> -P CheckLayers.cmake")
endif()
file(GLOB_RECURSE files ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/tests/src/*.h ${ROOT}/tests/src/*.cpp)
set(upward "")
foreach(f ${files})
  file(RELATIVE_PATH rel ${ROOT} ${f})
  if(NOT rel MATCHES "^(src|tests/src)/${folder_form}")
    continue()  # the entry point sits above every layer
  endif()
  set(own ${CMAKE_MATCH_2})
  list(FIND layers ${own} own_index)
  if(own_index EQUAL -1)
    list(APPEND upward "${rel}: ${own}/ is not a layer folder")
    continue()
  endif()
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
  foreach(line ${lines})
    string(REGEX MATCH "\"${folder_form}" _ "${line}")
    set(to ${CMAKE_MATCH_1})
    list(FIND layers ${to} to_index)
    if(to_index GREATER own_index)
      string(STRIP "${line}" line)
      list(APPEND upward "${rel}: ${line} (${own}/ may not include ${to}/)")
    endif()
  endforeach()
endforeach()
if(upward)
  list(JOIN upward "\n" text)
  message(FATAL_ERROR "Includes against the layer order:\n${text}")
endif()
