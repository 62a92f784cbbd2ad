# Tagged unions are complete: a selector value without its alternative, or an
# alternative without its value, stops the build.
set(dv_union_source ${CMAKE_CURRENT_LIST_DIR}/build_errors/bad_union.cpp)
set(dv_union_compile ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${CMAKE_SOURCE_DIR}/modules ${dv_union_source})

add_test(NAME dv_union_build_error.compiles_when_complete COMMAND ${dv_union_compile})
add_test(NAME dv_union_build_error.value_without_alternative COMMAND ${dv_union_compile} -DBROKEN_MISSING_ALTERNATIVE)
set_tests_properties(dv_union_build_error.value_without_alternative PROPERTIES
  PASS_REGULAR_EXPRESSION "Union Bu_Data has no alternative for selector value THIRD")
add_test(NAME dv_union_build_error.alternative_without_value COMMAND ${dv_union_compile} -DBROKEN_EXTRA_ALTERNATIVE)
set_tests_properties(dv_union_build_error.alternative_without_value PROPERTIES
  PASS_REGULAR_EXPRESSION "Alternative third of union Bu_Data has no value of Bu_Type named like it")
add_test(NAME dv_union_build_error.record_without_union COMMAND ${dv_union_compile} -DBROKEN_NO_UNION)
set_tests_properties(dv_union_build_error.record_without_union PROPERTIES
  PASS_REGULAR_EXPRESSION "Bu_Plain has no union member to expand")
