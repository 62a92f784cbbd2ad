# kiv_area(<folder> [SUBAREAS <folders>...] [DEPS <targets>...])
# Builds every .cpp of src/<folder>/ into the static library kiv_<folder>
# ('/' becomes '_': gui/platform is kiv_gui_platform). Sub-folders named in
# SUBAREAS are layers of their own and stay out.
# The DEPS lines are the layering: a call from a folder into one it does not
# list fails to link. Headers are included by their path from src/.
function(kiv_area name)
  cmake_parse_arguments(KA "" "" "SUBAREAS;DEPS" ${ARGN})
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
