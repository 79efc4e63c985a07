# Benchmarks: programs that print figures, never run as tests.
if(NOT PURGA_WIN)
  add_executable(index_bench ${CMAKE_CURRENT_SOURCE_DIR}/database/index_bench.cc)
  target_link_libraries(index_bench purga_engine)
endif()
