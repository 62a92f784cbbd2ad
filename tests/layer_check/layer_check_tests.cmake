# The include direction of the whole tree, and the check itself on a tree
# with one include that goes up.
add_test(NAME layer_check.tree COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake)
add_test(NAME layer_check.upward_include_fails
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_LIST_DIR}/upward -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake)
set_tests_properties(layer_check.upward_include_fails PROPERTIES
  PASS_REGULAR_EXPRESSION "src/repo/Kiv_Upward.h: #include \"server/Kiv_Integrity.h\"")
