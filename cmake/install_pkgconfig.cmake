# Runs at install time, so that mirvel.pc names the prefix actually installed
# into (cmake --install --prefix, or /usr for the package) rather than the one
# the build was configured with. The caller sets MIRVEL_PC_TEMPLATE and the
# GNUInstallDirs values MIRVEL_PC_LIBDIR and MIRVEL_PC_INCLUDEDIR, each
# relative to the prefix or absolute.

# A relative --prefix is taken from the working directory, as cmake --install takes it.
get_filename_component(MIRVEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(pc_dir "${MIRVEL_PC_LIBDIR}/pkgconfig")
foreach(var MIRVEL_PC_LIBDIR MIRVEL_PC_INCLUDEDIR)
  if(NOT IS_ABSOLUTE "${${var}}")
    set(${var} "\${prefix}/${${var}}")
  endif()
endforeach()
if(NOT IS_ABSOLUTE "${pc_dir}")
  set(pc_dir "${MIRVEL_PC_PREFIX}/${pc_dir}")
endif()
set(pc_file "$ENV{DESTDIR}${pc_dir}/mirvel.pc")
message(STATUS "Installing: ${pc_file}")
configure_file("${MIRVEL_PC_TEMPLATE}" "${pc_file}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${pc_file}")
