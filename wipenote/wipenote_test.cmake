# Runs the notice program with its output redirected to a file and checks
# the file byte for byte: BEL, then the two lines, each ended by CR LF.
# Then the same as a copy named game.exe given arguments.
# Inputs: PROGRAM (the .exe), EMULATOR (empty on Windows), WORK (a scratch
# directory).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
string(ASCII 7 bel)
set(expected "${bel}This program was deleted by the Purgatex software \r\nIt can not be undeleted \r\n")
file(WRITE "${WORK}/expected.txt" "${expected}")
configure_file("${PROGRAM}" "${WORK}/game.exe" COPYONLY)

function(check name program)
  execute_process(COMMAND ${EMULATOR} "${program}" ${ARGN}
                  OUTPUT_FILE "${WORK}/${name}.txt" ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: exit code ${rc}: ${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/expected.txt" "${WORK}/${name}.txt"
                  RESULT_VARIABLE differs)
  if(differs)
    file(READ "${WORK}/${name}.txt" got HEX)
    file(READ "${WORK}/expected.txt" want HEX)
    message(FATAL_ERROR "${name}: output differs\n got  ${got}\n want ${want}")
  endif()
endfunction()

check(own_name "${PROGRAM}")
check(as_game "${WORK}/game.exe" /s -x "c:\\games" "two words")
