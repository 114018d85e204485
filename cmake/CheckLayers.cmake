# The rooms of app/: the core (models, utils, services, config and the
# editor's state) computes and stores, the kit, the theme and the screens
# draw; platform/ stands under both and knows nothing of the app. The build
# keeps the widget modules out of the core library and links every library
# with no symbol left undefined (app/CMakeLists.txt, platform/CMakeLists.txt);
# this check also catches what compiles anyway:
# - a core file that includes a header of the UI, or any header of a widget
#   module, spelled <QLabel> or <QtWidgets/QLabel> (Qt's include root is on
#   every path, so the second form compiles without the module);
# - a platform file that includes a widget module's header (the desktop file
#   dialogs excepted: they are the one place the platform shows a widget) or
#   anything of app/;
# - the editor's state above the services and models.
# Run as: cmake -DAPP_DIR=<app folder> -DPLATFORM_DIR=<platform folder>
#   -DWIDGET_DIRS=<include folders of the widget modules, |-separated>
#   -P CheckLayers.cmake
cmake_minimum_required(VERSION 3.25)
set(violazioni "")
set(n 0)

# The headers of the widget modules, by name ("QLabel", "qlabel.h").
set(moduliWidget "QtWidgets|QtCharts|QtPdfWidgets|QtPrintSupport|QtSvgWidgets|QtOpenGLWidgets")
set(testateWidget "")
string(REPLACE "|" ";" WIDGET_DIRS "${WIDGET_DIRS}")
foreach(d IN LISTS WIDGET_DIRS)
  if(IS_DIRECTORY "${d}")
    file(GLOB nomi RELATIVE "${d}" "${d}/*")
    list(APPEND testateWidget ${nomi})
  endif()
endforeach()
list(REMOVE_DUPLICATES testateWidget)

# Appends to violazioni every line of file f (relative to dir) that includes
# one of the headers the regex `vietate` matches.
function(controlla dir f vietate)
  file(STRINGS ${dir}/${f} righe REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](${vietate})")
  foreach(r IN LISTS righe)
    string(STRIP "${r}" r)
    list(APPEND violazioni "  ${f}: ${r}")
  endforeach()
  set(violazioni "${violazioni}" PARENT_SCOPE)
endfunction()

# Appends every include of a widget module's header, either spelling.
function(controllaWidget dir f)
  controlla(${dir} ${f} "(${moduliWidget})/")
  file(STRINGS ${dir}/${f} righe REGEX "^[ \t]*#[ \t]*include[ \t]*<[A-Za-z_.]+>")
  foreach(r IN LISTS righe)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([A-Za-z_.]+)>.*" "\\1" testata "${r}")
    if(testata IN_LIST testateWidget)
      string(STRIP "${r}" r)
      list(APPEND violazioni "  ${f}: ${r}")
    endif()
  endforeach()
  set(violazioni "${violazioni}" PARENT_SCOPE)
endfunction()

function(sorgentiDi dir stanze risultato)
  string(REPLACE "|" ";" stanze "${stanze}")
  set(trovatiTutti "")
  foreach(s IN LISTS stanze)
    file(GLOB_RECURSE trovati RELATIVE ${dir} ${dir}/${s}/*.cpp ${dir}/${s}/*.h)
    list(APPEND trovatiTutti ${trovati})
  endforeach()
  set(${risultato} "${trovatiTutti}" PARENT_SCOPE)
endfunction()

# The core: no UI of the app, no widget module.
sorgentiDi(${APP_DIR} "services|models|utils|config|editor" core)
foreach(f IN LISTS core)
  controlla(${APP_DIR} ${f} "(widgets|screens|theme)/")
  controllaWidget(${APP_DIR} ${f})
endforeach()
list(LENGTH core quanti)
math(EXPR n "${n} + ${quanti}")
# The services, models, utils and config: not the editor's state either.
sorgentiDi(${APP_DIR} "services|models|utils|config" sotto)
foreach(f IN LISTS sotto)
  controlla(${APP_DIR} ${f} "editor/")
endforeach()

# The platform: nothing of the app, no widget but the file dialogs.
if(PLATFORM_DIR)
  file(GLOB_RECURSE piattaforma RELATIVE ${PLATFORM_DIR} ${PLATFORM_DIR}/*.cpp ${PLATFORM_DIR}/*.h)
  foreach(f IN LISTS piattaforma)
    controlla(${PLATFORM_DIR} ${f} "(\\.\\./)*(app|host)/|(models|utils|services|screens|widgets|theme|editor|config)/")
    if(NOT f MATCHES "^device/desktop_file_dialogs\\.cpp$")
      controllaWidget(${PLATFORM_DIR} ${f})
    endif()
  endforeach()
  list(LENGTH piattaforma quanti)
  math(EXPR n "${n} + ${quanti}")
endif()

if(violazioni)
  list(JOIN violazioni "\n" testo)
  message(FATAL_ERROR "the core (models, utils, services, config, editor) must not include the kit, the theme, the screens or a widget module, nor services, models, utils and config the editor; platform/ must not include the app or a widget module (but the file dialogs):\n${testo}")
endif()
message(STATUS "layers: ${n} files of the core and the platform include nothing above them")
