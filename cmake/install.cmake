# Install and package.
#
# The program finds everything beside its executable (the libraries it loads,
# BMP/, config.ini), so the install keeps the program directory whole under
# <prefix>/lib/kiv_tool, with RPATH $ORIGIN as in the build tree. The
# commands in <prefix>/bin are a launcher that runs a per-user copy of that
# directory, because config.ini and the bench are written beside the
# executable (packaging/kiv_tool-launcher.sh.in).

set(KIV_INSTALL_APPDIR lib/kiv_tool)

# What the launcher copies: the whole program directory as installed below.
set(KIV_APP_ENTRIES
  kiv_tool kiv-bench kiv-fixture
  libkivplatform.so libkivbench.so libkivwindow.so
  QkHubLib.dll QvDummy.dll QvCRLib.dll
  BMP presets)
list(JOIN KIV_APP_ENTRIES " " KIV_APP_ENTRIES)

install(TARGETS kiv_tool kiv-bench kiv-fixture
  RUNTIME DESTINATION ${KIV_INSTALL_APPDIR})
install(TARGETS kiv_platform kivbench
  LIBRARY DESTINATION ${KIV_INSTALL_APPDIR})
# The window and the LED dialog with the toolkit, loaded only when one starts.
install(TARGETS kivwindow
  LIBRARY DESTINATION ${KIV_INSTALL_APPDIR})
install(TARGETS qkhublib qvdummy qvcrlib
  LIBRARY DESTINATION ${KIV_INSTALL_APPDIR})
# The pictures are drawn at build time into bin/BMP.
install(DIRECTORY ${KIV_BIN_DIR}/BMP/ DESTINATION ${KIV_INSTALL_APPDIR}/BMP
  FILES_MATCHING PATTERN "*.BMP")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/bench/presets/ DESTINATION ${KIV_INSTALL_APPDIR}/presets
  FILES_MATCHING PATTERN "*.toml")

configure_file(${PROJECT_SOURCE_DIR}/packaging/kiv_tool-launcher.sh.in
  ${CMAKE_BINARY_DIR}/generated/kiv_tool-launcher.sh @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/generated/kiv_tool-launcher.sh DESTINATION bin RENAME kiv_tool)
# kiv-bench under its own name: the launcher starts the copy's bench tool,
# which works on the copy's bench.
install(CODE "file(CREATE_LINK kiv_tool \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/kiv-bench\" SYMBOLIC)")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kiv_tool.desktop DESTINATION share/applications)
# Its icon in the theme every desktop falls back to (assets/CMakeLists.txt).
install(DIRECTORY ${KIV_APP_ICON_DIR}/ DESTINATION share/icons/hicolor FILES_MATCHING PATTERN "kiv_tool.png")

# The manual pages, from the README and the programs' own help, compressed as
# the Debian policy asks.
set(KIV_MAN_DIR ${CMAKE_BINARY_DIR}/generated/man)
add_custom_command(OUTPUT ${KIV_MAN_DIR}/kiv_tool.1.gz ${KIV_MAN_DIR}/kiv-bench.1.gz
  COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/make_manpages.sh ${KIV_BIN_DIR} ${PROJECT_SOURCE_DIR} ${KIV_MAN_DIR}
    ${PROJECT_VERSION}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/make_manpages.sh ${PROJECT_SOURCE_DIR}/packaging/manpage.awk
    ${PROJECT_SOURCE_DIR}/packaging/kiv_tool.1.in ${PROJECT_SOURCE_DIR}/packaging/kiv-bench.1.in
    ${PROJECT_SOURCE_DIR}/README.md kiv_tool kiv-bench qkhublib qvdummy qvcrlib
  COMMENT "Making the manual pages"
  VERBATIM)
add_custom_target(kiv_manpages ALL DEPENDS ${KIV_MAN_DIR}/kiv_tool.1.gz ${KIV_MAN_DIR}/kiv-bench.1.gz)
install(FILES ${KIV_MAN_DIR}/kiv_tool.1.gz ${KIV_MAN_DIR}/kiv-bench.1.gz DESTINATION share/man/man1)
# The package's copyright (in the machine-readable format) and changelog.
set(KIV_DOC_DIR ${CMAKE_BINARY_DIR}/generated/doc)
add_custom_command(OUTPUT ${KIV_DOC_DIR}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KIV_DOC_DIR}
  COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${PROJECT_SOURCE_DIR}/packaging/changelog ${KIV_DOC_DIR}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(kiv_changelog ALL DEPENDS ${KIV_DOC_DIR}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${KIV_DOC_DIR}/changelog.gz DESTINATION share/doc/kiv-tool)

set(CPACK_PACKAGE_NAME kiv-tool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KIV_Tool developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "programs and tests USB hub and Type-C PD controllers")
# The extended description, under the summary as its synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A production-line tool for the stations that put firmware into USB hub
controllers and USB Type-C PD controllers and test them, up to eight devices
at once: a window with a pane per slot, command-line actions on one hub
(write, check, dump and erase flash and efuse, the PD controller's firmware
over SMBus, port checks), an LED dialog, and the factory test cycles of each
PD and hub model with their verdicts on the fixture board.
.
This build runs on a simulated bench of hubs, PD controllers, disks and a
fixture board, controlled with kiv-bench; the launcher runs a per-user copy
of the program directory, where the settings and the bench are kept.")
set(CPACK_PACKAGE_CONTACT "KIV_Tool developers <kiv-tool@example.invalid>")
set(CPACK_PACKAGE_INSTALL_DIRECTORY kiv_tool)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "KIV_Tool developers <kiv-tool@example.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# Stripped in the package only: the build tree keeps its symbols.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libqt6widgets6, libsodium23, libtomlplusplus3")
include(CPack)

# The install into a scratch prefix, run from there.
add_test(NAME InstallRunsFromItsPrefix
  COMMAND sh ${PROJECT_SOURCE_DIR}/tests/install/install_test.sh ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR})
set_tests_properties(InstallRunsFromItsPrefix PROPERTIES LABELS install TIMEOUT 60)

# The manual pages as man shows them (skipped where man is missing).
add_test(NAME ManPagesHoldTheHelpAndTheReadme
  COMMAND sh ${PROJECT_SOURCE_DIR}/tests/install/manpage_test.sh ${PROJECT_SOURCE_DIR} ${KIV_MAN_DIR})
set_tests_properties(ManPagesHoldTheHelpAndTheReadme PROPERTIES LABELS install TIMEOUT 120 SKIP_RETURN_CODE 77)

# The package as Debian's checker sees it (skipped where lintian is missing).
# The sanitizer builds leave it out: their instrumented binaries are no package.
add_test(NAME PackagePassesLintian
  COMMAND sh ${PROJECT_SOURCE_DIR}/tests/install/package_test.sh ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR}
    ${PROJECT_VERSION})
set_tests_properties(PackagePassesLintian PROPERTIES LABELS package TIMEOUT 300 SKIP_RETURN_CODE 77 COST 100)
