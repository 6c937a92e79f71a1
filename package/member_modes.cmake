# cpack runs this on each package it made: the ar archive of a .deb gives
# each member (debian-binary, control.tar.*, data.tar.*) the mode its file
# had on the disk, i.e. the umask's. Each is set to 100644, so the package
# is the same under any umask. dd writes the six digits in place.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${deb}" size)
  set(at 8)  # after "!<arch>\n"
  while(at LESS size)
    file(READ "${deb}" header OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 length)
    string(STRIP "${length}" length)
    if(NOT length MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${deb}: no ar member at ${at}")
    endif()
    math(EXPR mode_at "${at} + 40")
    execute_process(COMMAND sh -c
      "printf 100644 | dd of=\"$1\" bs=1 seek=$2 conv=notrunc status=none"
      _ "${deb}" ${mode_at} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${deb}: the mode of the member at ${at} not set")
    endif()
    math(EXPR at "${at} + 60 + ${length} + ${length} % 2")
  endwhile()
endforeach()
