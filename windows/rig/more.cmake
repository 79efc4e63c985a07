# The rig's tests of saving and printing the log, the search-path dialog,
# help, About and the unpackers run from the window.
target_sources(purgatew_rig PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/rig/steps.cc ${CMAKE_CURRENT_SOURCE_DIR}/rig/printing.cc)
target_link_libraries(purgatew_rig purga_hlpwrite)

# Stand-ins for the DOS unpackers, under their names, in a directory that
# the tests put on the PATH.
set(unpacker_dir ${PURGA_TEST_DIR}/unpackers)
add_executable(standin_unpacker ${CMAKE_CURRENT_SOURCE_DIR}/rig/standin_unpacker.cc)
set_target_properties(standin_unpacker PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${unpacker_dir} OUTPUT_NAME pkunzip)
foreach(name arj rar lha)
  add_custom_command(TARGET standin_unpacker POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:standin_unpacker> ${unpacker_dir}/${name}.exe)
endforeach()
add_dependencies(purgatew_rig standin_unpacker)

# Printing goes to a PDF printer of the print spooler, which the test starts
# first (as root); the pages come back through pdftotext.
add_test(NAME purgatew_rig.Printing
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/rig/printing.sh ${CMAKE_SOURCE_DIR}/scripts/cups.sh
                 $<TARGET_FILE:purgatew_rig>)
set_tests_properties(purgatew_rig.Printing PROPERTIES TIMEOUT 300 RESOURCE_LOCK printer ENVIRONMENT LC_ALL=C.UTF-8)

# Both suites write the help files and readme.txt beside purgatew.exe. The
# help viewer's windows are looked for among every program's: the suites
# that open one run apart.
set_tests_properties(purgatew_rig.Help purgatew_rig.About PROPERTIES RESOURCE_LOCK help_files)
set_property(TEST purgatew_rig.Help APPEND PROPERTY RESOURCE_LOCK help_viewer)
# Both suites use the save dialog, which remembers per program where the
# last file was saved: run apart, so that one does not start in the other's
# directory.
set_tests_properties(purgatew_rig.SaveLog purgatew_rig.PathDialog PROPERTIES RESOURCE_LOCK save_dialog)

# The screen's dots per inch are the prefix's, which every program started
# meanwhile would read: the suite that changes them runs alone.
set_tests_properties(purgatew_rig.HighDpi PROPERTIES RUN_SERIAL TRUE)
