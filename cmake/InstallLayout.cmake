# Where `cmake --install` puts things, relative to the prefix. The module and the platform
# library are private to the host: they live in a folder of their own under the multiarch
# library folder, whatever the prefix (GNUInstallDirs picks lib/<multiarch> only for /usr).
include(GNUInstallDirs)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(QV_INSTALL_PRIVATE_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/quilvane")
else()
  set(QV_INSTALL_PRIVATE_LIBDIR "lib/quilvane")
endif()
set(QV_INSTALL_BINDIR bin)
# CUPS looks for filters in its ServerBin, lib/cups on Debian, and for MIME rules in its DataDir.
set(QV_INSTALL_CUPS_FILTERDIR lib/cups/filter)
set(QV_INSTALL_CUPS_MIMEDIR share/cups/mime)
set(QV_INSTALL_PPDDIR share/ppd/quilvane)
set(QV_INSTALL_DOCDIR share/doc/quilvane)
set(QV_INSTALL_MANDIR share/man)

# Relative run paths and program paths, so the installed tree works wherever it is moved.
file(RELATIVE_PATH QV_BIN_TO_PRIVATE_LIBDIR "/${QV_INSTALL_BINDIR}" "/${QV_INSTALL_PRIVATE_LIBDIR}")
file(RELATIVE_PATH QV_CUPS_FILTER_TO_BINDIR "/${QV_INSTALL_CUPS_FILTERDIR}" "/${QV_INSTALL_BINDIR}")
