# purgatew's help files: the writer (both builds, so that the Windows tests
# can make help files too) and, natively, purgahlp, which puts purgatex.hlp
# and readme.txt beside the programs. gamelist.hlp comes with a database:
# purgadb build writes it (the demo database's in data/).
add_library(purga_hlpwrite STATIC ${CMAKE_CURRENT_LIST_DIR}/hlpwrite.cc ${CMAKE_CURRENT_LIST_DIR}/help_content.cc)
target_include_directories(purga_hlpwrite PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(purga_hlpwrite PUBLIC purga_dbwrite)

if(WITH_TOOLS AND NOT PURGA_WIN)
  add_executable(purgahlp ${CMAKE_CURRENT_LIST_DIR}/purgahlp.cc)
  target_link_libraries(purgahlp purga_hlpwrite)
  purga_ship(purgahlp)

  set(help_outputs ${PURGA_BIN_DIR}/purgatex.hlp ${PURGA_BIN_DIR}/readme.txt)
  add_custom_command(
    OUTPUT ${help_outputs}
    COMMAND purgahlp ${PURGA_BIN_DIR}
    DEPENDS purgahlp
    COMMENT "Writing the help file and readme.txt"
    VERBATIM)
  add_custom_target(help_files ALL DEPENDS ${help_outputs})

  if(WITH_TESTS)
    add_executable(hlpwrite_tests ${CMAKE_CURRENT_LIST_DIR}/hlpwrite_test.cc)
    target_link_libraries(hlpwrite_tests purga_hlpwrite purga_dbtool purga_test_support GTest::gtest_main)
    add_test(NAME hlpwrite_tests COMMAND hlpwrite_tests)
  endif()
endif()
