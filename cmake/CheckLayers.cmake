# The rooms of app/: services and models compute and store, screens and the
# kit draw. Fails when a file under services/ or models/ includes anything
# from the kit (widgets/), the screens or the editor.
# Run as: cmake -DAPP_DIR=<app folder> -P CheckLayers.cmake
file(GLOB_RECURSE sorgenti RELATIVE ${APP_DIR}
     ${APP_DIR}/services/*.cpp ${APP_DIR}/services/*.h
     ${APP_DIR}/models/*.cpp ${APP_DIR}/models/*.h)
set(violazioni "")
foreach(f IN LISTS sorgenti)
  file(STRINGS ${APP_DIR}/${f} righe REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](widgets|screens|editor)/")
  foreach(r IN LISTS righe)
    string(STRIP "${r}" r)
    list(APPEND violazioni "  ${f}: ${r}")
  endforeach()
endforeach()
if(violazioni)
  list(JOIN violazioni "\n" testo)
  message(FATAL_ERROR "services/ and models/ must not include the kit or the screens:\n${testo}")
endif()
list(LENGTH sorgenti n)
message(STATUS "layers: ${n} files of services/ and models/ include no widget or screen")
