# SPDX-License-Identifier: BSD-3-Clause
# cmake --install: every toolbox folder of this build (binaries, help files,
# Contents.m, LICENSE) under <prefix>/share/epitoolbox/<flavour>, the
# flavour being the folder's name (mex, octave, windows, matlab), ready for
# addpath.
include(GNUInstallDirs)
set(TOOLBOX_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/epitoolbox" CACHE STRING
    "Folder under the install prefix that receives one toolbox folder per flavour")
get_property(toolbox_folders GLOBAL PROPERTY TOOLBOX_FOLDERS)
foreach(dir IN LISTS toolbox_folders)
  get_filename_component(flavour "${dir}" NAME)
  install(DIRECTORY "${dir}/" DESTINATION "${TOOLBOX_INSTALL_DIR}/${flavour}" USE_SOURCE_PERMISSIONS)
endforeach()
