# Man pages, written in scdoc under docs/ and installed in man1.
find_program(SCDOC scdoc)

# vsan_man_page(PAGE): builds docs/PAGE.scd (e.g. vsanctl.1) into the build
# tree and installs it; without scdoc, says so and goes on.
function(vsan_man_page page)
  if(NOT SCDOC)
    message(WARNING "scdoc not found: the ${page} man page is not built")
    return()
  endif()
  set(src ${PROJECT_SOURCE_DIR}/docs/${page}.scd)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${page})
  add_custom_command(OUTPUT ${out}
    COMMAND ${SCDOC} < ${src} > ${out}
    DEPENDS ${src}
    COMMENT "scdoc ${page}"
    VERBATIM)
  string(REPLACE "." "_" target "man_${page}")
  add_custom_target(${target} ALL DEPENDS ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
