# ormela_subsystem(NAME DIR [DEPS...]): the static library ormela_NAME from DIR/*.cpp.
# A directory without sources yet gives an interface library, so later subsystems can link it.
function(ormela_subsystem name dir)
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
