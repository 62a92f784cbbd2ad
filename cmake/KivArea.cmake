# kiv_area(<folder> [DEPS <targets>...] [EXCLUDE <subfolders>...])
# Builds every .cpp of src/<folder>/ into the static library kiv_<folder>,
# but those of the subfolders excluded (libraries of their own).
# The DEPS lines are the layering: a call from a folder into one it does not
# list fails to link. Headers are included by their path from src/.
function(kiv_area name)
  cmake_parse_arguments(KA "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  foreach(sub ${KA_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "/${name}/${sub}/")
  endforeach()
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
