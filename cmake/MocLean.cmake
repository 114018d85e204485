# Runs AUTOMOC through cmake/moc-lean.sh.in: the same moc and options, without
# the compiler's implicit include folders (CMake always hands them to moc).
# The generated files are the same; only the time moc spends reading headers
# it does not need goes. VT_MOC_LEAN=OFF uses moc as CMake calls it.
option(VT_MOC_LEAN "Run moc without the compiler's own include folders" ON)

function(vt_moc_lean_targets dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(automoc ${t} AUTOMOC)
    if(automoc)
      set_target_properties(${t} PROPERTIES AUTOMOC_EXECUTABLE ${VT_MOC_LEAN_SCRIPT})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    vt_moc_lean_targets(${sub})
  endforeach()
endfunction()

if(VT_MOC_LEAN)
  get_target_property(VT_MOC_REAL Qt6::moc IMPORTED_LOCATION)
  set(skip "")
  foreach(d ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
    list(APPEND skip "\"-I${d}\"")
  endforeach()
  list(JOIN skip "|" VT_MOC_SKIP)
  set(VT_MOC_LEAN_SCRIPT ${CMAKE_BINARY_DIR}/moc-lean.sh)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/moc-lean.sh.in ${VT_MOC_LEAN_SCRIPT} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  vt_moc_lean_targets(${CMAKE_SOURCE_DIR})
endif()
