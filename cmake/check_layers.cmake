# Run by the build (cmake -P) for one subsystem: every quoted include of its files must name a
# header of the subsystem itself or of one it builds on, as CMakeLists.txt declares them.
#   SUBSYSTEM  its name;   FILES  its sources and headers;   STAMP  written when the check passes;
#   LAYERS     every subsystem as NAME=DIR (DIR under src/);   ALLOWED  itself and all it builds on.
# The lists come joined by "|".
cmake_minimum_required(VERSION 3.20)
foreach(list FILES LAYERS ALLOWED)
  string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()
foreach(file ${FILES})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" path "${line}")
    # The subsystem of the longest folder that the path starts with (none: a file beside the
    # including one, or outside src/).
    set(owner)
    set(owner_len 0)
    foreach(layer ${LAYERS})
      string(REPLACE "=" ";" pair ${layer})
      list(GET pair 0 name)
      list(GET pair 1 dir)
      string(LENGTH "${dir}/" len)
      string(SUBSTRING "${path}" 0 ${len} head)
      if(head STREQUAL "${dir}/" AND len GREATER owner_len)
        set(owner ${name})
        set(owner_len ${len})
      endif()
    endforeach()
    if(owner AND NOT owner IN_LIST ALLOWED)
      message(FATAL_ERROR "${file}: includes \"${path}\" of subsystem ${owner}, which ${SUBSYSTEM} does not "
                          "build on (its dependencies are declared in CMakeLists.txt)")
    endif()
  endforeach()
endforeach()
file(TOUCH ${STAMP})
