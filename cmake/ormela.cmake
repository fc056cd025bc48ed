# ormela_subsystem(NAME DIR [DEPS...]): the static library ormela_NAME from DIR/*.cpp, linking
# the subsystems DEPS whose headers its files include (declared before it, so the subsystems
# form layers without a cycle). A directory without sources yet gives an interface library.
# ormela_check_layers() then makes the build check every include against these declarations.
function(ormela_subsystem name dir)
  foreach(d ${ARGN})
    if(NOT TARGET ormela_${d})
      message(FATAL_ERROR "subsystem ${name}: its dependency ${d} is not declared before it")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ORMELA_SUBSYSTEMS ${name})
  set_property(GLOBAL PROPERTY ORMELA_DIR_${name} ${dir})
  set_property(GLOBAL PROPERTY ORMELA_DEPS_${name} ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  # The program's operator new and delete belong to the executables that name them, not to a
  # library that every test and benchmark links (some count their own allocations).
  list(FILTER srcs EXCLUDE REGEX "/program_new\\.cpp$")
  set(deps)
  foreach(d ${ARGN})
    list(APPEND deps ormela_${d})
  endforeach()
  if(srcs)
    add_library(ormela_${name} STATIC ${srcs})
    set(scope PUBLIC)
  else()
    add_library(ormela_${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  string(TOUPPER ${name} up)
  set(ORMELA_${up}_SCOPE ${scope} PARENT_SCOPE)
  target_include_directories(ormela_${name} ${scope} ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(ormela_${name} ${scope} ${deps} MPI::MPI_CXX OpenMP::OpenMP_CXX)
endfunction()

# ormela_link(NAME LIBS...): links external libraries to a subsystem library, whatever its kind.
function(ormela_link name)
  get_target_property(kind ormela_${name} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(ormela_${name} INTERFACE ${ARGN})
  else()
    target_link_libraries(ormela_${name} PUBLIC ${ARGN})
  endif()
endfunction()

# ormela_check_layers(): for every subsystem, a build step that reads its files' includes
# (cmake/check_layers.cmake) and stops the build at one that reaches a subsystem it does not
# build on, directly or through the subsystems it declares: an include that runs up a layer, or
# across to an undeclared one, fails to build. Rerun when a file of the subsystem changes.
function(ormela_check_layers)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/layers)
  get_property(all GLOBAL PROPERTY ORMELA_SUBSYSTEMS)
  set(layers)
  foreach(name ${all})
    get_property(dir GLOBAL PROPERTY ORMELA_DIR_${name})
    string(REGEX REPLACE "^src/" "" rel ${dir})
    list(APPEND layers "${name}=${rel}")
  endforeach()
  string(REPLACE ";" "|" layers "${layers}")
  foreach(name ${all})
    get_property(dir GLOBAL PROPERTY ORMELA_DIR_${name})
    # Itself and everything below it: the declared dependencies, followed to the bottom.
    set(allowed ${name})
    set(todo ${name})
    while(todo)
      list(POP_FRONT todo cur)
      get_property(deps GLOBAL PROPERTY ORMELA_DEPS_${cur})
      foreach(d ${deps})
        if(NOT d IN_LIST allowed)
          list(APPEND allowed ${d})
          list(APPEND todo ${d})
        endif()
      endforeach()
    endwhile()
    file(GLOB files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.hpp
         ${CMAKE_SOURCE_DIR}/${dir}/*.inc)
    # Lists travel to the script joined by "|" (a ";" would split the command's arguments).
    string(REPLACE ";" "|" joined "${files}")
    string(REPLACE ";" "|" allowed "${allowed}")
    set(stamp ${CMAKE_BINARY_DIR}/layers/${name}.checked)
    add_custom_command(OUTPUT ${stamp}
                       COMMAND ${CMAKE_COMMAND} "-DSUBSYSTEM=${name}" "-DFILES=${joined}" "-DLAYERS=${layers}"
                               "-DALLOWED=${allowed}" "-DSTAMP=${stamp}" -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
                       DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
                       COMMENT "Checking the includes of subsystem ${name} against its declared layers"
                       VERBATIM)
    add_custom_target(ormela_${name}_layers DEPENDS ${stamp})
    add_dependencies(ormela_${name} ormela_${name}_layers)
  endforeach()
endfunction()
