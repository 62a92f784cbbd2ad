# kiv_area(<folder> [SUBAREAS <folders>...] [DEPS <targets>...])
# Builds every .cpp of src/<folder>/ into the static library kiv_<folder>
# ('/' becomes '_': gui/platform is kiv_gui_platform). Sub-folders named in
# SUBAREAS are layers of their own and stay out.
# The DEPS lines are the layering: cmake/CheckLayers.cmake fails on an
# include of a folder that a folder's DEPS do not reach (the link alone
# catches a call only when nothing else pulled the callee in). Headers are
# included by their path from src/.
function(kiv_area name)
  cmake_parse_arguments(KA "" "" "SUBAREAS;DEPS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY KIV_AREAS ${name})
  set_property(GLOBAL PROPERTY KIV_AREA_DEPS_${name} ${KA_DEPS})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  foreach(sub ${KA_SUBAREAS})
    list(FILTER sources EXCLUDE REGEX "/${name}/${sub}/")
  endforeach()
  string(REPLACE "/" "_" name ${name})
  if(sources)
    add_library(kiv_${name} STATIC ${sources})
    target_include_directories(kiv_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(kiv_${name} PUBLIC ${KA_DEPS})
  else()
    add_library(kiv_${name} INTERFACE)
    target_include_directories(kiv_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(kiv_${name} INTERFACE ${KA_DEPS})
  endif()
endfunction()

# kiv_area_write_layers(<file>)
# Writes, for cmake/CheckLayers.cmake, every area folder and the folders its
# DEPS name (modules and outside libraries left out).
function(kiv_area_write_layers file)
  get_property(areas GLOBAL PROPERTY KIV_AREAS)
  set(text "# Written by kiv_area_write_layers from the kiv_area DEPS lines.\nset(kiv_layer_areas ${areas})\n")
  foreach(area ${areas})
    get_property(deps GLOBAL PROPERTY KIV_AREA_DEPS_${area})
    set(folders "")
    foreach(dep ${deps})
      foreach(other ${areas})
        string(REPLACE "/" "_" other_target "kiv_${other}")
        if(dep STREQUAL other_target)
          list(APPEND folders ${other})
        endif()
      endforeach()
    endforeach()
    string(APPEND text "set(kiv_layer_deps_${area} ${folders})\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()
