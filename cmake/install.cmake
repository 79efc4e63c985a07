# make install: the programs and their data files together in one private
# directory, so that the program's own directory is where its data lives
# (the directory is taken from the resolved path of the running program);
# bin/ holds relative links to them. The demo database goes with the
# documentation as an example, never beside the programs.

set(purga_installed "")
foreach(program purgatex purgadb purgafleet)
  if(TARGET ${program})
    list(APPEND purga_installed ${program})
  endif()
endforeach()
install(TARGETS ${purga_installed} RUNTIME DESTINATION ${PURGA_INSTALL_DIR})
# The notice program comes from the Windows half; without it the wipe
# reports that wipenote.dat cannot be opened.
install(FILES ${PURGA_BIN_DIR}/wipenote.dat DESTINATION ${PURGA_INSTALL_DIR} OPTIONAL)

# The links are made in the build tree and installed as links.
file(RELATIVE_PATH purga_link_target /p/${CMAKE_INSTALL_BINDIR} /p/${PURGA_INSTALL_DIR})
set(purga_link_dir ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${purga_link_dir})
foreach(program ${purga_installed})
  file(CREATE_LINK ${purga_link_target}/${program} ${purga_link_dir}/${program} SYMBOLIC)
  install(FILES ${purga_link_dir}/${program} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/engine/scan/report.schema.json
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/tools/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME purgadb.md)
# The demo database itself is installed by data/.
install(FILES ${CMAKE_SOURCE_DIR}/data/demo_games.json DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The scheduled scan's command sits beside the programs it starts, in the
# build's bin too (the Ansible role copies it from there).
install(PROGRAMS ${CMAKE_SOURCE_DIR}/packaging/scan/purgatex-scan DESTINATION ${PURGA_INSTALL_DIR})
configure_file(${CMAKE_SOURCE_DIR}/packaging/scan/purgatex-scan ${PURGA_BIN_DIR}/purgatex-scan COPYONLY)
