# Old layouts of the repository records have readers only: asking for a writer
# of one must stop the build with the rule's message.
set(repo_old_layout_source ${CMAKE_CURRENT_LIST_DIR}/build_errors/old_layout_writer.cpp)
set(repo_compile ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${CMAKE_SOURCE_DIR}/modules -I${CMAKE_SOURCE_DIR}/src
    ${repo_old_layout_source})

add_test(NAME repo_build_error.old_layouts_read COMMAND ${repo_compile})
foreach(form_record BINARY:Kiv_Changelist_Db__dv8 TEXT:Kiv_Changelist__dv7 CSV:Kiv_Asset_Change__dv8)
  string(REPLACE ":" ";" pair ${form_record})
  list(GET pair 0 form)
  list(GET pair 1 record)
  add_test(NAME repo_build_error.old_layout_${form}_writer COMMAND ${repo_compile} -DWRITE_${form})
  set_tests_properties(repo_build_error.old_layout_${form}_writer PROPERTIES
    PASS_REGULAR_EXPRESSION "${record} is an old layout: it is only read, to be upgraded")
endforeach()
