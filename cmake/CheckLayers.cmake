# The rooms of app/: the core (models, utils, services, config and the
# editor's state) computes and stores, the kit, the theme and the screens
# draw. The build keeps the widget modules out of the core library
# (app/CMakeLists.txt); this check also catches a core file that includes a
# header of the UI that happens to compile without them, and keeps the
# editor's state above the services and models.
# Run as: cmake -DAPP_DIR=<app folder> -P CheckLayers.cmake
set(violazioni "")
set(n 0)
foreach(regola
    "services|models|utils|config;widgets|screens|theme|editor"
    "editor;widgets|screens|theme")
  list(GET regola 0 stanze)
  list(GET regola 1 vietate)
  string(REPLACE "|" ";" stanze "${stanze}")
  set(sorgenti "")
  foreach(s IN LISTS stanze)
    file(GLOB_RECURSE trovati RELATIVE ${APP_DIR} ${APP_DIR}/${s}/*.cpp ${APP_DIR}/${s}/*.h)
    list(APPEND sorgenti ${trovati})
  endforeach()
  list(LENGTH sorgenti quanti)
  math(EXPR n "${n} + ${quanti}")
  foreach(f IN LISTS sorgenti)
    file(STRINGS ${APP_DIR}/${f} righe REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](${vietate})/")
    foreach(r IN LISTS righe)
      string(STRIP "${r}" r)
      list(APPEND violazioni "  ${f}: ${r}")
    endforeach()
  endforeach()
endforeach()
if(violazioni)
  list(JOIN violazioni "\n" testo)
  message(FATAL_ERROR "the core (models, utils, services, config, editor) must not include the kit, the theme or the screens, nor services, models, utils and config the editor:\n${testo}")
endif()
message(STATUS "layers: ${n} files of the core include no widget, theme or screen")
