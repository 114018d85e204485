# Settings of the build: cache variables turned into one generated header
# (platform/settings.h includes it). Safe defaults: nothing here makes the
# app or the tests touch the network.
set(VT_VERSION_FILE_URL "" CACHE STRING "Location of the version file; empty means no update check")
set(VT_DOWNLOAD_PAGE "https://vantoro.it/download" CACHE STRING "Default download page")

set(VT_SETTINGS_IN ${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in)
set(VT_SETTINGS_OUT ${CMAKE_BINARY_DIR}/generated/build_settings.h)
configure_file(${VT_SETTINGS_IN} ${VT_SETTINGS_OUT} @ONLY)
