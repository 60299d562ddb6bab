# install.cmake - where `cmake --install` puts the door, and the Debian
# package that scripts/package makes from the same rules with CPack.
include(GNUInstallDirs)

# The man page and the changelog go out compressed, as Debian has them;
# gzip -n keeps the file's name and time out, so every build is the same.
set(GAZETRON_GZ_DIR ${PROJECT_BINARY_DIR}/gz)
foreach(gz_pair "docs/gazetron.1|gazetron.1.gz" "docs/changelog|changelog.gz")
  string(REPLACE "|" ";" gz_pair "${gz_pair}")
  list(GET gz_pair 0 gz_in)
  list(GET gz_pair 1 gz_out)
  add_custom_command(OUTPUT ${GAZETRON_GZ_DIR}/${gz_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${GAZETRON_GZ_DIR}
    COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh ${PROJECT_SOURCE_DIR}/${gz_in}
            ${GAZETRON_GZ_DIR}/${gz_out}
    DEPENDS ${PROJECT_SOURCE_DIR}/${gz_in} VERBATIM)
  list(APPEND GAZETRON_GZ_FILES ${GAZETRON_GZ_DIR}/${gz_out})
endforeach()
add_custom_target(gazetron_docs ALL DEPENDS ${GAZETRON_GZ_FILES})

# The Debian copyright file, made from LICENSE (the MIT licence, which
# Debian calls Expat): the holder's line becomes the Copyright field and the
# licence's text the License paragraph, blank lines as " .".
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE gz_lines)
set(gz_holder "")
set(gz_text "")
foreach(gz_line IN LISTS gz_lines)
  if(gz_line MATCHES "^Copyright \\(c\\) (.*)$")
    set(gz_holder "${CMAKE_MATCH_1}")
  elseif(gz_holder AND (gz_text OR NOT gz_line STREQUAL ""))
    if(gz_line STREQUAL "")
      string(APPEND gz_text " .\n")
    else()
      string(APPEND gz_text " ${gz_line}\n")
    endif()
  endif()
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: gazetron\n\n"
  "Files: *\n"
  "Copyright: ${gz_holder}\n"
  "License: Expat\n"
  "${gz_text}")

install(TARGETS gazetron RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# SQLite, the door's private library: where the program looks for it,
# relative to itself (src/readstate/sqlite_load.cpp). Not executable, as
# Debian has shared objects.
install(TARGETS gazetron_sqlite LIBRARY DESTINATION ${GAZETRON_PRIVLIB_REL}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${GAZETRON_GZ_DIR}/gazetron.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES docs/sysop-guide.md ${GAZETRON_GZ_DIR}/changelog.gz ${PROJECT_BINARY_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The example node is a ready door directory; its README is documentation
# and goes with the rest of it; the door line has places of its own below.
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/gazetron
        PATTERN door-line EXCLUDE PATTERN README.md EXCLUDE)
install(FILES examples/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/example)

# The door line: its script, the systemd units and the inetd line. They name
# the program, the script and the example node by their places under /usr;
# those names are put right at install time for any other prefix.
set(GAZETRON_DOOR_LINE_DIR ${PROJECT_SOURCE_DIR}/examples/door-line)
install(CODE "
  set(gz_from \"${GAZETRON_DOOR_LINE_DIR}\")
  set(gz_to \"${CMAKE_CURRENT_BINARY_DIR}/door-line-install\")
  set(gz_bin \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(gz_libexec \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/gazetron\")
  set(gz_data \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/gazetron\")
  file(MAKE_DIRECTORY \"\${gz_to}\")
  foreach(gz_name gazetron-door-line gazetron-door.socket gazetron-door@.service inetd.conf)
    file(READ \"\${gz_from}/\${gz_name}\" gz_text)
    string(REPLACE /usr/bin/gazetron \"\${gz_bin}/gazetron\" gz_text \"\${gz_text}\")
    string(REPLACE /usr/libexec/gazetron \"\${gz_libexec}\" gz_text \"\${gz_text}\")
    string(REPLACE /usr/share/gazetron \"\${gz_data}\" gz_text \"\${gz_text}\")
    file(WRITE \"\${gz_to}/\${gz_name}\" \"\${gz_text}\")
  endforeach()
  file(INSTALL \"\${gz_to}/gazetron-door-line\" DESTINATION \"\${gz_libexec}\"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
  # systemd looks for units under lib/ of /usr and of /usr/local, never
  # under a multiarch library directory.
  file(INSTALL \"\${gz_to}/gazetron-door.socket\" \"\${gz_to}/gazetron-door@.service\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
  file(INSTALL \"\${gz_to}/inetd.conf\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/door-line\")
")

# The Debian package: `apt install ./gazetron_<version>_<arch>.deb`.
set(GAZETRON_MAINTAINER "Gazetron maintainers <maintainers@gazetron.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_NAME gazetron)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${GAZETRON_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "news door for bulletin-board systems")
# Lines of the long description as dpkg shows them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Gazetron is a news door: a BBS runs it while a caller is online, and it\n"
  "shows the caller a menu of news items, page by page, until every item\n"
  "is read; then it clears one user flag in the BBS's EXITINFO.BBS. It\n"
  "reads the DORINFO1.DEF drop file and reaches the caller over a serial\n"
  "line, a telnet connection, a socket inherited from the BBS or standard\n"
  "input and output. The sysop watches on the local console.\n"
  "\n"
  "The package also holds an example node and a telnet door line for\n"
  "systemd or inetd that needs no BBS.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded by name (terminfo when the console draws on a terminal), so the
# automatic dependencies do not see it. SQLite is built from Debian's static
# library into the package's own gazetron-sqlite.so (the read state's
# start-up cost): rebuild the package for an SQLite security update.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libtinfo6 (>= 6)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
