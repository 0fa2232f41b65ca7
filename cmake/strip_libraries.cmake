# Run by CPack after it installed the packages' files, before it packs them:
# the libraries lose their debug information (and the build's paths in it),
# and the shared library its local symbols, as Debian's dh_strip leaves them.
# The programs keep theirs, which their reports read.
find_program(strip NAMES strip REQUIRED)
file(GLOB_RECURSE libraries "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/libmirvel.*")
foreach(library ${libraries})
  if(IS_SYMLINK ${library})
    continue()
  elseif(library MATCHES "\\.a$")
    set(mode --strip-debug)
  else()
    set(mode --strip-unneeded)
  endif()
  execute_process(COMMAND ${strip} ${mode} --remove-section=.comment --remove-section=.note
    ${library} COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "Stripped ${mode}: ${library}")
endforeach()
