#!/usr/bin/env bash
# Builds the Debian package of Velmora: installs what is missing, builds in Release with Debian's
# own build flags (every hardening feature) into build-package/, makes the package with CPack and checks
# it with lintian. The package is build-package/velmora_<version>_<arch>.deb; install it with
#   apt install ./build-package/velmora_*.deb   (as root, or through sudo)
# Exits non-zero when the build fails or lintian reports an error (warnings are printed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" lintian
build=${VELMORA_PACKAGE_BUILD_DIR:-$root/build-package}

# Every hardening feature Debian knows, bindnow among them (lintian: hardening-no-bindnow).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Only what the package holds is built (and velmora-demo, for scripts/package-check.sh).
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${launcher[@]}" \
      -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
      -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j"$(nproc)" --target velmora velmora-cli velmora-icones velmora-documentos velmora-demo
rm -f "$build"/velmora_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/velmora_*.deb)

echo "== $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends Recommends
echo "== lintian"
status=0
lintian --info "$deb" || status=$?
[ "$status" -eq 0 ] && echo "lintian: no errors"
exit "$status"
