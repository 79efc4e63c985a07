# Fuzz target for the database readers (clang and libFuzzer only).
option(PURGA_FUZZ "build the database fuzz target (clang)" OFF)
if(PURGA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "PURGA_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  set(purga_fuzz_flags -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # The engine is instrumented too, so that the fuzzer sees its branches.
  target_compile_options(purga_engine PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                                              -fno-sanitize-recover=undefined)
  add_executable(datafile_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/database/datafile_fuzz.cc)
  target_compile_options(datafile_fuzz PRIVATE ${purga_fuzz_flags})
  target_link_options(datafile_fuzz PRIVATE ${purga_fuzz_flags})
  target_link_libraries(datafile_fuzz purga_engine)
endif()
