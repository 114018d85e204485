# The Debian package, made by `cpack -G DEB` in the build folder from the
# install rules (host/CMakeLists.txt). Its dependencies are the runtime
# packages that scripts/install-deps.sh installs, so the two lists cannot
# drift apart.
file(READ ${CMAKE_SOURCE_DIR}/scripts/install-deps.sh VT_INSTALL_DEPS)
if(NOT VT_INSTALL_DEPS MATCHES "RUNTIME_PACKAGES=\\(([^)]*)\\)")
  message(FATAL_ERROR "scripts/install-deps.sh: RUNTIME_PACKAGES not found")
endif()
string(REGEX REPLACE "#[^\n]*" "" VT_RUNTIME_PACKAGES "${CMAKE_MATCH_1}")
string(REGEX REPLACE "[ \t\r\n]+" ";" VT_RUNTIME_PACKAGES "${VT_RUNTIME_PACKAGES}")
list(FILTER VT_RUNTIME_PACKAGES EXCLUDE REGEX "^$")
list(JOIN VT_RUNTIME_PACKAGES ", " VT_DEB_DEPENDS)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantoro)
set(CPACK_PACKAGE_VENDOR Vantoro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Fatture, contabilità e tasse per professionisti e piccole imprese")
set(CPACK_PACKAGE_DESCRIPTION "Fatturazione elettronica, registri, scadenze fiscali e F24 per professionisti
e piccole imprese italiane, con i dati in un archivio locale nella cartella
dell'utente.")
set(CPACK_PACKAGE_CONTACT "Vantoro <${VT_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://vantoro.it")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${VT_DEB_DEPENDS}")
include(CPack)
