# cpack runs this on its staging tree before it packs it: the directories
# it and the install made follow the umask (CMake applies its default
# directory mode through mkdir), so each is set to 0755 here. The files
# have their modes from install().
file(GLOB_RECURSE zarnel_dirs LIST_DIRECTORIES true
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(dir IN LISTS zarnel_dirs)
  if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}")
    file(CHMOD "${dir}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
