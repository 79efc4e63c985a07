# The scan tests build their databases and game trees in-process.
if(TARGET scan_tests)
  target_link_libraries(scan_tests purga_dbwrite)
endif()
