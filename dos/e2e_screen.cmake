# End-to-end tests of the full screen in a real terminal: purgatex runs in a
# tmux pane of 80 x 25 with a database and a game tree made by purgadb.
find_program(TMUX_PROGRAM tmux)
if(WITH_TESTS AND TARGET purgadb)
  if(NOT TMUX_PROGRAM)
    message(WARNING "tmux not found: the full-screen end-to-end tests will fail (scripts/deps.sh test installs it)")
  endif()
  foreach(case start ring editor clean_no search_delete stop log_file search_path ctrl_c sigint ended_input small short to_file
          mono resize repaint suspend utf8_entry arrow_box long_question batch_suspend long_entry
          question_to_terminal unicode slow_link split_arrow big_terminal)
    add_test(NAME screen_e2e_${case}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests_screen/e2e.sh ${case} $<TARGET_FILE:purgatex>
                     $<TARGET_FILE:purgadb> ${CMAKE_SOURCE_DIR}/data/demo_games.json)
    set_tests_properties(screen_e2e_${case} PROPERTIES TIMEOUT 60)
  endforeach()
endif()
