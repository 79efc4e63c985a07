# End-to-end tests of purgatex from its command line: the built program runs
# with databases and game trees that purgadb makes, archives made by zip and
# arj or written by the tests themselves, and a pseudo-terminal for the keys.
find_package(Python3 COMPONENTS Interpreter)
if(WITH_TESTS AND TARGET purgadb AND Python3_Interpreter_FOUND)
  foreach(group UsageTests FatalTests BatchTests NotATerminalTests ArchiveTests BreakTests ReportSafetyTests SignalTests RaceTests)
    add_test(NAME cli_e2e_${group}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests_cli/cli_e2e.py
                     --bin $<TARGET_FILE_DIR:purgatex> ${group})
    set_tests_properties(cli_e2e_${group} PROPERTIES TIMEOUT 120)
  endforeach()
endif()


# The machine-readable report, checked against its schema.
if(WITH_TESTS AND TARGET purgadb AND Python3_Interpreter_FOUND)
  add_test(NAME cli_e2e_ReportJson
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests_cli/report_e2e.py
                   --bin $<TARGET_FILE_DIR:purgatex> --schema ${CMAKE_SOURCE_DIR}/engine/scan/report.schema.json)
  set_tests_properties(cli_e2e_ReportJson PROPERTIES TIMEOUT 120)
endif()

# The read-ahead on and off over the same trees, and over a tree changed
# while the walk runs.
if(WITH_TESTS AND TARGET purgadb AND Python3_Interpreter_FOUND)
  add_test(NAME cli_e2e_Readahead
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests_cli/readahead_e2e.py
                   --bin $<TARGET_FILE_DIR:purgatex>)
  set_tests_properties(cli_e2e_Readahead PROPERTIES TIMEOUT 120)
endif()
