# The include direction of the whole tree, and the check itself on a tree
# with one include that goes up.
add_test(NAME layer_check.tree COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DLAYERS=${CMAKE_BINARY_DIR}/kiv_layers.cmake -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake)
add_test(NAME layer_check.upward_include_fails
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_LIST_DIR}/upward -DLAYERS=${CMAKE_BINARY_DIR}/kiv_layers.cmake
    -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake)
set_tests_properties(layer_check.upward_include_fails PROPERTIES
  PASS_REGULAR_EXPRESSION "src/repo/Kiv_Upward.h: #include \"server/Kiv_Integrity.h\"")
# The window and GL libraries are the GUI's own to open: a command-line run
# and the server must start without loading them.
find_program(KIV_READELF readelf REQUIRED)
add_test(NAME layer_check.window_libraries_left_to_the_gui COMMAND ${KIV_READELF} -d $<TARGET_FILE:kiv>)
set_tests_properties(layer_check.window_libraries_left_to_the_gui PROPERTIES
  PASS_REGULAR_EXPRESSION "NEEDED.*libc\\.so" FAIL_REGULAR_EXPRESSION "libglfw|libOpenGL|libGL\\.|libGLX|libX11")
# libcrypto and libssl are opened at their first call, so that a run pays
# for them only once it gets that far.
add_test(NAME layer_check.crypto_libraries_opened_when_called COMMAND ${KIV_READELF} -d $<TARGET_FILE:kiv>)
set_tests_properties(layer_check.crypto_libraries_opened_when_called PROPERTIES
  PASS_REGULAR_EXPRESSION "NEEDED.*libc\\.so" FAIL_REGULAR_EXPRESSION "libssl|libcrypto")
