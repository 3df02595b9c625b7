# What `cmake --install` lays out (cmake/InstallLayout.cmake names the folders) and the
# Debian package that scripts/package builds from it with CPack.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

option(QV_BUILD_MANPAGES "Generate the manual pages from the host's --help (needs help2man)" ON)

# Run paths relative to each installed binary: the host finds the platform library in the
# private folder, the module and the platform library find each other beside themselves.
set_target_properties(quilvane PROPERTIES INSTALL_RPATH "$ORIGIN/${QV_BIN_TO_PRIVATE_LIBDIR}")
set_target_properties(Quilvane qvplatform PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS quilvane RUNTIME DESTINATION ${QV_INSTALL_BINDIR})
install(TARGETS Quilvane qvplatform LIBRARY DESTINATION ${QV_INSTALL_PRIVATE_LIBDIR} NAMELINK_SKIP)

if(TARGET quilvane-cups)
  install(TARGETS quilvane-cups RUNTIME DESTINATION ${QV_INSTALL_CUPS_FILTERDIR})
  install(FILES cups/quilvane.types DESTINATION ${QV_INSTALL_CUPS_MIMEDIR})
  install(FILES cups/quilvane-xps.ppd DESTINATION ${QV_INSTALL_PPDDIR})
endif()

install(FILES README.md examples/quilvane-pipelineconfig.xml DESTINATION ${QV_INSTALL_DOCDIR})
install(FILES host/completion/quilvane.bash DESTINATION share/bash-completion/completions RENAME quilvane)
install(FILES host/completion/_quilvane DESTINATION share/zsh/vendor-completions)

if(QV_BUILD_MANPAGES)
  find_program(QV_HELP2MAN help2man)
  if(NOT QV_HELP2MAN)
    message(FATAL_ERROR "help2man is needed for the manual pages (scripts/setup installs it); "
                        "-DQV_BUILD_MANPAGES=OFF builds without them")
  endif()
  set(qv_man_dir ${PROJECT_BINARY_DIR}/man)
  add_custom_command(OUTPUT ${qv_man_dir}/quilvane.1.gz
                     COMMAND ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:quilvane> -DHELP2MAN=${QV_HELP2MAN}
                             -DINCLUDE=${PROJECT_SOURCE_DIR}/host/man/quilvane.h2m -DVERSION=${PROJECT_VERSION}
                             -DOUT=${qv_man_dir} -P ${PROJECT_SOURCE_DIR}/cmake/ManPages.cmake
                     DEPENDS quilvane Quilvane ${PROJECT_SOURCE_DIR}/cmake/ManPages.cmake
                             ${PROJECT_SOURCE_DIR}/host/man/quilvane.h2m
                     COMMENT "Manual pages from the host's --help")
  add_custom_target(qv_manpages ALL DEPENDS ${qv_man_dir}/quilvane.1.gz)
  install(DIRECTORY ${qv_man_dir}/ DESTINATION ${QV_INSTALL_MANDIR}/man1 FILES_MATCHING PATTERN "*.1.gz")
endif()

# The Debian package: installed under /usr, dependencies found by dpkg-shlibdeps from what
# the binaries link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quilvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Quilvane developers <quilvane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "resolution conversion filter for XPS print jobs")
set(CPACK_PACKAGE_DESCRIPTION
    "Quilvane re-samples the images of XPS print jobs for the device: images drawn far above \
the device's need are reduced by area averaging, small ones are doubled by a smoothing \
engine. It comes as the quilvane command and as a CUPS filter for XPS printers.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The module and the platform library are the package's own, in its private folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)
# Libraries the platform loads on first use are linked by nothing, so shlibdeps cannot see them.
get_property(qv_lazy_packages GLOBAL PROPERTY QV_LAZY_PACKAGES)
if(qv_lazy_packages)
  list(REMOVE_DUPLICATES qv_lazy_packages)
  string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${qv_lazy_packages}")
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
