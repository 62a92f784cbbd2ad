# A broken record description must stop the build with its message. Each test
# runs the compiler on a small file and looks for the message in its output.
set(dv_bad_source ${CMAKE_CURRENT_LIST_DIR}/build_errors/bad_description.cpp)
set(dv_compile ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${CMAKE_SOURCE_DIR}/modules ${dv_bad_source})

add_test(NAME dv_build_error.compiles_without_fault COMMAND ${dv_compile})
add_test(NAME dv_build_error.unknown_selector COMMAND ${dv_compile} -DBROKEN_SELECTOR)
set_tests_properties(dv_build_error.unknown_selector PROPERTIES
  PASS_REGULAR_EXPRESSION "Error processing dv note, couldn.?.t find enum variable Type")
add_test(NAME dv_build_error.unsupported_part COMMAND ${dv_compile} -DBROKEN_NOTE)
set_tests_properties(dv_build_error.unsupported_part PROPERTIES
  PASS_REGULAR_EXPRESSION "Error processing dv note, found .?.cvs.?. which isn.?.t supported")
add_test(NAME dv_build_error.no_dv_members COMMAND ${dv_compile} -DBROKEN_NO_MEMBERS)
set_tests_properties(dv_build_error.no_dv_members PROPERTIES
  PASS_REGULAR_EXPRESSION "Struct Be_Unnoted doesn.?.t have any dv members!")
