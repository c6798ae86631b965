#!/usr/bin/env bash
# Makes the Debian package from a build folder with CPack and checks what it holds: the three
# programs, the menu entry (valid for desktop-file-validate), the icon at every size, the manual
# pages (they render with man -l without a warning and document every option of velmora-cli),
# compressed as Debian wants, the copyright and changelog, and the run dependencies.
#   tst_pacote.sh BUILD_FOLDER
# Exits 77 (skipped) when a tool it needs is missing; scripts/setup.sh installs them.
set -uo pipefail
build=$1
for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate man gzip od file; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/setup.sh installs what this test needs)"
    exit 77
  fi
done

work=$(mktemp -d "${VELMORA_TEST_TMP:-${TMPDIR:-/tmp}}/tst_pacote.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack could not make the package"
  exit 1
fi
deb=$(ls "$work"/velmora_*.deb 2>/dev/null)
if [ ! -f "$deb" ]; then
  cat "$work/cpack.log"
  echo "FAIL: cpack made no velmora_*.deb in $work"
  exit 1
fi
echo "package: $(basename "$deb")"
root="$work/root"
dpkg-deb -x "$deb" "$root"

# The files, and the permissions Debian expects of them.
icons=()
for side in 16 22 24 32 48 64 128 256; do icons+=("usr/share/icons/hicolor/${side}x${side}/apps/velmora.png"); done
for f in usr/bin/velmora usr/bin/velmora-cli usr/bin/velmora-demo usr/share/applications/velmora.desktop \
         usr/share/man/man1/velmora.1.gz usr/share/man/man1/velmora-cli.1.gz usr/share/man/man1/velmora-demo.1.gz \
         usr/share/doc/velmora/copyright usr/share/doc/velmora/changelog.gz "${icons[@]}"; do
  [ -f "$root/$f" ] || { fail "/$f is not in the package"; continue; }
  case "$f" in
    usr/bin/*) want=755 ;;
    *) want=644 ;;
  esac
  mode=$(stat -c %a "$root/$f")
  [ "$mode" = "$want" ] || fail "/$f has mode $mode, not $want"
done
odd_dirs=$(find "$root" -type d ! -perm 755)
[ -z "$odd_dirs" ] || fail "folders not 755: $odd_dirs"

# Each icon is a PNG of its size (width and height are the big-endian words at bytes 16 and 20).
for icon in "${icons[@]}"; do
  [ -f "$root/$icon" ] || continue
  side=${icon#usr/share/icons/hicolor/}
  side=${side%%x*}
  read -r -a header <<<"$(od -An -tu1 -w24 -N24 "$root/$icon")"
  signature="${header[1]}${header[2]}${header[3]}"  # "PNG"
  width=$(( (header[16] << 24) | (header[17] << 16) | (header[18] << 8) | header[19] ))
  height=$(( (header[20] << 24) | (header[21] << 16) | (header[22] << 8) | header[23] ))
  [ "$signature" = "807871" ] && [ "$width" -eq "$side" ] && [ "$height" -eq "$side" ] \
    || fail "/$icon is not a ${side}x${side} PNG (signature $signature, ${width}x${height})"
done

# The menu entry.
desktop="$root/usr/share/applications/velmora.desktop"
if [ -f "$desktop" ]; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the menu entry"
  grep -qx 'Exec=velmora' "$desktop" || fail "the menu entry does not start velmora"
  grep -qx 'Icon=velmora' "$desktop" || fail "the menu entry does not name the velmora icon"
  grep -qx 'Name=Velmora' "$desktop" || fail "the menu entry is not named Velmora"
  grep -qx 'Comment=Separa o banco de dados da empresa nos bancos das filiais 00 a 03' "$desktop" \
    || fail "the menu entry's comment is not the Portuguese one"
  grep -Eq '^Categories=(.*;)?(Office|Utility);' "$desktop" || fail "the menu entry is not in Office or Utility"
fi

# Compressed files: best compression, no name and no time stamp in the gzip header (bytes 4-7 and
# the FNAME flag, bit 3 of byte 3), as Debian wants them.
for gz in usr/share/man/man1/velmora.1.gz usr/share/man/man1/velmora-cli.1.gz usr/share/man/man1/velmora-demo.1.gz usr/share/doc/velmora/changelog.gz; do
  [ -f "$root/$gz" ] || continue
  gzip -t "$root/$gz" || { fail "/$gz is not a valid gzip file"; continue; }
  read -r -a header <<<"$(od -An -tu1 -w10 -N10 "$root/$gz")"
  [ $(( header[3] & 8 )) -eq 0 ] && [ "${header[4]}${header[5]}${header[6]}${header[7]}" = "0000" ] \
    || fail "/$gz carries a file name or a time stamp"
  [ "${header[8]}" -eq 2 ] || fail "/$gz is not compressed with -9"
done

# The manual pages render without a warning, with the sections an operator looks for.
for page in velmora velmora-cli velmora-demo; do
  file="$root/usr/share/man/man1/$page.1.gz"
  [ -f "$file" ] || continue
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man -l $page.1.gz warns: $warnings"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$file" 2>/dev/null)
  sections=(NOME SINOPSE DESCRIÇÃO OPÇÕES "CÓDIGOS DE SAÍDA" EXEMPLOS)
  [ "$page" = velmora-demo ] || sections+=("USUÁRIO E SENHA" RELATÓRIO "GATILHOS DESLIGADOS" ARQUIVOS)
  for section in "${sections[@]}"; do
    grep -qx "$section" <<<"$text" || fail "$page(1) has no section $section"
  done
  printf '%s\n' "$text" >"$work/$page.txt"
done
# Both programs that run a separation name the journal, the run log and the settings file.
for page in velmora velmora-cli; do
  [ -f "$work/$page.txt" ] || continue
  for file in triggers-desativadas.json separacoes.jsonl velmora.conf; do
    grep -q -- "$file" "$work/$page.txt" || fail "$page(1) does not name $file"
  done
done
# velmora-cli(1) documents every option that velmora-cli --help lists, and each exit status.
if [ -x "$root/usr/bin/velmora-cli" ] && [ -f "$work/velmora-cli.txt" ]; then
  options=$("$root/usr/bin/velmora-cli" --help | grep -o -- '--[a-z0-9-]*' | sort -u)
  [ -n "$options" ] || fail "velmora-cli --help lists no option"
  for option in $options; do
    grep -q -- "$option" "$work/velmora-cli.txt" || fail "velmora-cli(1) does not document $option"
  done
fi
# Every exit status a program can end with is explained.
for page in "velmora-cli:0 1 2 130 143" "velmora:0 1 130 143" "velmora-demo:0 1 2"; do
  [ -f "$work/${page%%:*}.txt" ] || continue
  for code in ${page#*:}; do
    sed -n '/^CÓDIGOS DE SAÍDA/,/^[A-Z]/p' "$work/${page%%:*}.txt" | grep -Eq "^ +$code( |$)" \
      || fail "${page%%:*}(1) does not explain exit status $code"
  done
done
# velmora-demo answers --help and makes the demo files where it is told, saying where.
if [ -x "$root/usr/bin/velmora-demo" ]; then
  "$root/usr/bin/velmora-demo" --help | grep -q 'PASTA' || fail "velmora-demo --help does not show its usage"
  mkdir -p "$work/demo"
  made=$("$root/usr/bin/velmora-demo" "$work/demo" 2>&1) || fail "velmora-demo could not make the demo files: $made"
  for f in TAVRELO.FB FILIAL00.FB FILIAL01.FB FILIAL02.FB FILIAL03.FB; do
    [ -s "$work/demo/$f" ] || fail "velmora-demo did not make $f"
    grep -q -- "$work/demo/$f" <<<"$made" || fail "velmora-demo did not say it made $work/demo/$f"
  done
fi

# What the programs need at run time is declared.
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for package in libqt6core6 libqt6gui6 libqt6widgets6 libfbclient2 firebird3.0-server-core fonts-wine qt6-translations-l10n; do
  grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "the package does not depend on $package"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the package holds what it should"
