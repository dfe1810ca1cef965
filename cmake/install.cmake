# What `cmake --install build` puts under the prefix for a packaged board, and the help texts
# its manual pages are made from.  Included from the top CMakeLists.txt before the programs'
# folders; what needs their targets runs once the top folder is read (a deferred call).
#
#   bin/                      zelvic-host, qwkdoor, qwkdoor-669b, squish-check (stripped),
#                             crashmail-setup
#   share/man/man1/           zelvic-host.1, qwkdoor.1, qwkdoor-669b.1
#   share/qwkdoor/            the service unit, the logrotate snippet, network-lib.sh
#   share/doc/qwkdoor/        README.md and the manual in docs/ (so that their links hold)
include(GNUInstallDirs)

# A RelWithDebInfo host is some 50 MB, nearly all of it debugging information a board does not
# need: the programs are installed stripped unless this is off (`cmake --install --strip` strips
# whatever it says).
option(QWKDOOR_INSTALL_STRIP "Install the programs stripped" ON)
if(QWKDOOR_INSTALL_STRIP)
  install(CODE "if(NOT DEFINED CMAKE_INSTALL_DO_STRIP)\n  set(CMAKE_INSTALL_DO_STRIP 1)\nendif()")
endif()

# The door's help: door/help.txt is its one source, printed by `qwkdoor --help`; the manual page
# is made from that output, as zelvic-host's is from the options its command line declares.
set(QWKDOOR_GENERATED ${PROJECT_BINARY_DIR}/generated)
file(READ ${PROJECT_SOURCE_DIR}/door/help.txt qwkdoor_help_text)
if(qwkdoor_help_text MATCHES "\\)help\"")
  message(FATAL_ERROR "door/help.txt may not hold the text )help\"")
endif()
file(CONFIGURE OUTPUT ${QWKDOOR_GENERATED}/door/help_text.h @ONLY CONTENT
"// Made by cmake/install.cmake from door/help.txt: edit that file, not this one.
#pragma once

namespace door {
inline constexpr char kHelpText[] = R\"help(@qwkdoor_help_text@)help\";
}  // namespace door
")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/door/help.txt)

function(qwkdoor_install_rules)
  foreach(door qwkdoor qwkdoor-669b)
    target_include_directories(${door} PRIVATE ${QWKDOOR_GENERATED})
  endforeach()

  # The manual pages, made from the built programs' help whenever a program is built anew.
  set(man ${PROJECT_BINARY_DIR}/man)
  set(make_page ${PROJECT_SOURCE_DIR}/cmake/manpage.sh)
  add_custom_command(OUTPUT ${man}/zelvic-host.1
    COMMAND ${CMAKE_COMMAND} -E make_directory ${man}
    COMMAND sh ${make_page} $<TARGET_FILE:zelvic-host> zelvic-host ${PROJECT_VERSION} qwkdoor
      squish-check > ${man}/zelvic-host.1
    DEPENDS zelvic-host ${make_page} VERBATIM)
  add_custom_command(OUTPUT ${man}/qwkdoor.1
    COMMAND ${CMAKE_COMMAND} -E make_directory ${man}
    COMMAND sh ${make_page} $<TARGET_FILE:qwkdoor> qwkdoor ${PROJECT_VERSION} zelvic-host
      > ${man}/qwkdoor.1
    DEPENDS qwkdoor ${make_page} VERBATIM)
  # The 6.69B build is the same door: its page is the door's.
  file(WRITE ${man}/qwkdoor-669b.1 ".so man1/qwkdoor.1\n")
  add_custom_target(manpages ALL DEPENDS ${man}/zelvic-host.1 ${man}/qwkdoor.1)
  install(FILES ${man}/zelvic-host.1 ${man}/qwkdoor.1 ${man}/qwkdoor-669b.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The tosser's set-up is a sysop's command; network-demo's library is sourced from share/ and
  # finds crashmail-setup in bin/.
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/crashmail-setup DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/scripts/network-lib.sh ${PROJECT_SOURCE_DIR}/dist/zelvic-host.logrotate
    DESTINATION ${CMAKE_INSTALL_DATADIR}/qwkdoor)
  # The unit starts the host of this install, wherever the prefix is when it is installed (in
  # double quotes when its path holds a blank, which systemd would split the command line at).
  install(CODE "
    file(READ \"${PROJECT_SOURCE_DIR}/dist/zelvic-host.service\" unit)
    set(host \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zelvic-host\")
    if(host MATCHES \"[ \t]\")
      set(host \"\\\"\${host}\\\"\")
    endif()
    string(REPLACE /usr/local/bin/zelvic-host \"\${host}\" unit \"\${unit}\")
    file(WRITE \"${PROJECT_BINARY_DIR}/dist/zelvic-host.service\" \"\${unit}\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/qwkdoor\" TYPE FILE
      FILES \"${PROJECT_BINARY_DIR}/dist/zelvic-host.service\")")

  file(GLOB manual CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${manual} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL qwkdoor_install_rules)
