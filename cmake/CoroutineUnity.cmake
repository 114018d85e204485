# Files whose coroutines log are compiled on their own, outside the unity
# batches. A coroutine's frame holds every local of its body, Qt's category
# logging macros (qCDebug, qCWarning...) keep one whose type is in an
# anonymous namespace, and GCC refuses such a frame in a file it reads as an
# included one, which every file of a unity batch is (-Wsubobject-linkage).
# Only those files: each file compiled alone costs several times its share of
# a batch. A file is looked at when CMake configures: logging added to a
# coroutine of a file in a batch takes a new configure (cmake -S . -B
# build-test, or touch a CMakeLists.txt).
if(NOT VT_UNITY)
  return()
endif()
set(vt_coroutine_dirs app platform host tests bench)
set(vt_coroutine_sources "")
set(vt_includono_cpp "")
foreach(dir ${vt_coroutine_dirs})
  file(GLOB_RECURSE sources ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  foreach(source ${sources})
    # A test that includes a program's .cpp (to reach what the program keeps
    # to itself) holds that file's coroutines as an included file's, even
    # compiled alone: GCC's check is for a header shared by several units,
    # which that .cpp is not, so it is off for those tests alone.
    file(STRINGS ${source} inclusa REGEX "^#include \".*\\.cpp\"" LIMIT_COUNT 1)
    if(inclusa)
      list(APPEND vt_coroutine_sources ${source})
      list(APPEND vt_includono_cpp ${source})
      continue()
    endif()
    file(STRINGS ${source} coroutine REGEX "co_(await|return|yield)[ ;(]" LIMIT_COUNT 1)
    if(coroutine)
      file(STRINGS ${source} logs REGEX "qC(Debug|Info|Warning|Critical)[ (]" LIMIT_COUNT 1)
      if(logs)
        list(APPEND vt_coroutine_sources ${source})
      endif()
    endif()
  endforeach()
endforeach()
set(vt_source_dirs "")
foreach(dir ${vt_coroutine_dirs})
  list(APPEND vt_source_dirs ${CMAKE_SOURCE_DIR}/${dir})
endforeach()
set_source_files_properties(${vt_coroutine_sources} DIRECTORY ${vt_source_dirs}
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
set_source_files_properties(${vt_includono_cpp} DIRECTORY ${vt_source_dirs}
  PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
list(LENGTH vt_coroutine_sources vt_coroutine_count)
message(STATUS "Files whose coroutines log, compiled outside the unity batches: ${vt_coroutine_count}")
