#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the app need.
# Safe to run again: packages already installed are skipped.
set -euo pipefail

# What the installed program needs to run: also the dependencies of the
# Debian package (read by cmake/Packaging.cmake).
RUNTIME_PACKAGES=(
  libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6networkauth6 libqt6sql6 libqt6sql6-sqlite
  libqt6charts6 libqt6pdf6 libqt6pdfwidgets6 libqt6printsupport6 libqt6svg6 libqt6svgwidgets6
  qt6-qpa-plugins qt6-translations-l10n libqt6keychain1 libqcoro6core0 libqcoro6network0
  libzip4 libssl3 libsodium23 libsqlite3-0 libxml2 libpq5 libpoppler-qt6-3 ca-certificates tzdata
)

# What building and testing need besides.
PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev
  qt6-charts-dev qt6-pdf-dev qt6-svg-dev qt6-networkauth-dev
  qtkeychain-qt6-dev qcoro-qt6-dev
  libpq-dev postgresql postgresql-15-cron libpoppler-qt6-dev
  libzip-dev libssl-dev openssl libsodium-dev libsqlite3-dev libbenchmark-dev libxml2-dev poppler-utils
  fonts-dejavu-core xvfb xauth mold desktop-file-utils
  "${RUNTIME_PACKAGES[@]}"
)

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

apt_install() {
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update &&
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

echo "Installo i pacchetti mancanti: ${missing[*]}"
if ! apt_install; then
  echo "apt non riuscito, nuovo tentativo tra 10 secondi..." >&2
  sleep 10
  apt_install
fi
