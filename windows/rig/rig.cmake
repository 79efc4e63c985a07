# The test rig of purgatew: the probe library the rig loads into the
# program, the rig itself (a GoogleTest program that starts purgatew.exe
# and works its window), and one test per suite so that they run apart.
add_library(purgatew_probe SHARED ${CMAKE_CURRENT_SOURCE_DIR}/rig/probe.cc)
set_target_properties(purgatew_probe PROPERTIES PREFIX "")
target_link_libraries(purgatew_probe user32 gdi32)

set(rig_dir ${CMAKE_CURRENT_SOURCE_DIR}/rig)
set(rig_tests
  ${rig_dir}/archive_rig.cc
  ${rig_dir}/control_rig.cc
  ${rig_dir}/help_rig.cc
  ${rig_dir}/log_save_rig.cc
  ${rig_dir}/paint_rig.cc
  ${rig_dir}/path_dialog_rig.cc
  ${rig_dir}/search_rig.cc
  ${rig_dir}/startup_rig.cc)
add_executable(purgatew_rig ${CMAKE_CURRENT_SOURCE_DIR}/rig/rig.cc ${CMAKE_CURRENT_SOURCE_DIR}/rig/world.cc ${rig_tests})
target_link_libraries(purgatew_rig purga_test_support purga_dbwrite GTest::gtest_main user32 gdi32)
add_dependencies(purgatew_rig purgatew purgatew_probe)

foreach(f ${rig_tests})
  # A suite added to a file is registered at the next build.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f})
  file(STRINGS ${f} suites REGEX "^TEST(_F)?\\(")
  set(names "")
  foreach(line ${suites})
    string(REGEX REPLACE "^TEST(_F)?\\(([A-Za-z0-9_]+),.*" "\\2" suite "${line}")
    list(APPEND names ${suite})
  endforeach()
  list(REMOVE_DUPLICATES names)
  foreach(suite ${names})
    add_test(NAME purgatew_rig.${suite} COMMAND purgatew_rig --gtest_filter=${suite}.*)
    set_tests_properties(purgatew_rig.${suite} PROPERTIES TIMEOUT 300)
  endforeach()
endforeach()

# Saving, printing, the search-path dialog, help and the unpackers.
include(${CMAKE_CURRENT_SOURCE_DIR}/rig/more.cmake)
