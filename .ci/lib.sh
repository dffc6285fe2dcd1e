# Helpers shared by the CI scripts.

stage() { printf '\n==== %s (%s)\n' "$1" "$(date +%H:%M:%S)"; }

apt_updated=0
# ensure_packages PKG...: installs the Debian packages that are missing.
ensure_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ $apt_updated -eq 0 ]; then
    apt-get update -qq
    apt_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The library's development files that every installation holds (the
# headers, the CMake package configuration, the static library, the
# pkg-config file), one a line.
library_development_files() {
  cat <<'EOF'
include/tvhmaker/Package.h
include/tvhmaker/tvhmaker.h
include/tvhmaker/tvhmaker_export.h
lib/cmake/tvhmaker/FindLibdeflate.cmake
lib/cmake/tvhmaker/tvhmakerConfig.cmake
lib/cmake/tvhmaker/tvhmakerConfigVersion.cmake
lib/cmake/tvhmaker/tvhmakerStaticTargets-release.cmake
lib/cmake/tvhmaker/tvhmakerStaticTargets.cmake
lib/cmake/tvhmaker/tvhmakerTargets-release.cmake
lib/cmake/tvhmaker/tvhmakerTargets.cmake
lib/libtvhmaker.a
lib/pkgconfig/tvhmaker.pc
EOF
}
