# libkiv_plugin.so exports exactly the functions of its C header.
add_test(NAME plugin.exports_are_the_headers_functions
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:kiv_plugin_c> -DHEADER=${CMAKE_SOURCE_DIR}/src/plugin/c_api/kiv_plugin.h
  -P ${CMAKE_SOURCE_DIR}/cmake/CheckExports.cmake)
set_tests_properties(plugin.exports_are_the_headers_functions PROPERTIES PASS_REGULAR_EXPRESSION "32 exports, as declared")
