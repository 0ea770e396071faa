#!/usr/bin/env bash
# Windows builds and their checks:
#   1. raziza3z.dll for 32-bit Windows, and its export table read back from
#      the file (28 undecorated names at ordinals 1-28, system imports only);
#   2. the same library for 64-bit Windows with the Win32 test suite, the
#      project's own suites that make sense on Windows (codec, file layer,
#      archive walk and extraction, frame, script, archive writer) and the C
#      header test, run under wine64 in a prefix made in the build folder;
#   3. a C host that extracts archives made by qg through the 64-bit DLL,
#      compared byte for byte with the Linux extraction;
#   4. qg.exe (x86_64): pack, list, test and extract under wine64, compared
#      with the Linux qg byte for byte, and archives and installers (one
#      Authenticode-signed when osslsigncode is there) made by the Linux qg;
#      keys and Ed25519-signed installers made by either qg, checked by the
#      other; get from a server on 127.0.0.1;
#   5. qg-setup.exe: the demo installer run under wine64 (silent, /S, the
#      wizard driven by a clicker, faults, rollback), its registry values
#      read back with reg query, its Start-menu shortcut read back through
#      IShellLinkA (tests/windows/lnk_read.c), and uninstalling back to the
#      state before; --require-key against installers signed by the Linux qg.
# The 32-bit programs run only where 32-bit Wine is installed; otherwise the
# script says that the run was skipped.
#
# Environment: RZ_QG (a Linux qg to pack and extract with; built here when
# unset), RZ_WIN_JOBS (parallel compile jobs, default 2).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${RZ_WIN_JOBS:-2}
b32=$root/build-win32
b64=$root/build-win64
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || true)
if [ -z "$wine" ]; then
  echo "windows.sh: wine64 is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

step() { printf '\n== %s\n' "$*"; }

step "raziza3z.dll for i686"
mkdir -p "$b32" "$b64"
cmake -S . -B "$b32" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release -DRZ_TESTS=OFF -DRZ_TOOLS=OFF >"$b32/configure.log" 2>&1 ||
  { cat "$b32/configure.log"; exit 1; }
cmake --build "$b32" --target raziza3z -j"$jobs"

step "export table"
g++ -std=c++17 -O1 -Wall -Wextra -o "$b32/pe_exports" tests/windows/pe_exports.cpp
"$b32/pe_exports" i686 "$b32/raziza3z.dll"

step "raziza3z.dll and the test programs for x86_64"
# The tools are configured for the archive writer the suites link; qg itself
# is not built for Windows.
suites="test_win32 test_codec test_platform test_archive test_frame test_script test_tools"
cmake -S . -B "$b64" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRZ_TOOLS=ON -DRZ_SETUP=ON >"$b64/configure.log" 2>&1 ||
  { cat "$b64/configure.log"; exit 1; }
# shellcheck disable=SC2086
cmake --build "$b64" --target raziza3z rz_host_extract qg qg-setup $suites test_c_header -j"$jobs"
"$b32/pe_exports" x86_64 "$b64/raziza3z.dll"

step "Wine prefix"
export WINEPREFIX=$b64/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
}
trap cleanup EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # reg.exe must not be found in the current folder, so run from the prefix's parent.
  (cd "$b64" && "$wine" wineboot -i >/dev/null 2>&1 || true)
  (cd "$b64" && "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1)
fi
echo "prefix $WINEPREFIX ready"

# Runs a GoogleTest program under Wine and checks its own summary: Wine may
# exit 0 when a program did not even start.
run_suite() {
  local exe=$1 log=$2
  (cd "$(dirname "$exe")" && timeout 600 "$wine" "$(basename "$exe")") >"$log" 2>&1 || true
  local ran passed
  ran=$(grep -E '^\[==========\] [0-9]+ tests? from [0-9]+ test suites? ran' "$log" | tail -1)
  passed=$(grep -E '^\[  PASSED  \] [0-9]+ tests?' "$log" | tail -1)
  if [ -z "$ran" ] || [ -z "$passed" ] || grep -q '^\[  FAILED  \]' "$log"; then
    tail -n 60 "$log"
    echo "windows.sh: $(basename "$exe") failed under Wine" >&2
    return 1
  fi
  local n_ran n_passed
  n_ran=$(sed -E 's/^\[==========\] ([0-9]+).*/\1/' <<<"$ran")
  n_passed=$(sed -E 's/^\[  PASSED  \] ([0-9]+).*/\1/' <<<"$passed")
  if [ "$n_ran" != "$n_passed" ]; then
    echo "windows.sh: $(basename "$exe"): $n_passed of $n_ran passed" >&2
    return 1
  fi
  echo "$(basename "$exe") under wine64: $ran; $passed"
}

step "GoogleTest suite under wine64"
for suite in $suites; do
  run_suite "$b64/tests/$suite.exe" "$b64/$suite.log"
done
out=$(cd "$b64/tests" && "$wine" ./test_c_header.exe 2>&1 | tr -d '\r' || true)
if [ "$out" != "c header ok" ]; then
  echo "windows.sh: test_c_header under Wine: $out" >&2
  exit 1
fi
echo "test_c_header.exe under wine64: $out"

step "host program: extraction through the DLL, compared with Linux"
qg=${RZ_QG:-}
if [ -z "$qg" ] || [ ! -x "$qg" ]; then
  cmake -S . -B "$b64/native" -DCMAKE_BUILD_TYPE=Release -DRZ_TESTS=OFF >/dev/null
  cmake --build "$b64/native" --target qg -j"$jobs" >"$b64/native/build.log" 2>&1 ||
    { tail -n 40 "$b64/native/build.log"; exit 1; }
  qg=$b64/native/tools/qg
fi
work=$b64/hostrun
rm -rf "$work"
mkdir -p "$work/in/sub/deeper"
python3 - "$work/in" <<'PY'
import random, sys
r = random.Random(7)
d = sys.argv[1]
open(d + '/small.txt', 'w').write('hello from the archive\n' * 10)
open(d + '/empty.bin', 'wb').write(b'')
open(d + '/sub/random.bin', 'wb').write(bytes(r.getrandbits(8) for _ in range(300000)))
open(d + '/sub/deeper/text.txt', 'w').write(''.join(r.choice('abcdefgh \n') for _ in range(500000)))
PY
(cd "$work" && "$qg" pack in -o plain.qg >/dev/null &&
  "$qg" pack in -o secret.qg --password 'pa ss' --volume-size 200000 >/dev/null)
check_host() {
  local name=$1 archive=$2
  shift 2
  mkdir -p "$work/linux-$name" "$work/wine-$name"
  if [ $# -gt 0 ]; then
    (cd "$work" && "$qg" extract "$archive" -d "linux-$name" --password "$1" >/dev/null)
  else
    (cd "$work" && "$qg" extract "$archive" -d "linux-$name" >/dev/null)
  fi
  cp "$b64/tests/rz_host_extract.exe" "$b64/tests/raziza3z.dll" "$work/"
  local rc=0
  (cd "$work" && "$wine" ./rz_host_extract.exe "$archive" "wine-$name" "$@") >"$work/$name.log" 2>&1 || rc=$?
  cat "$work/$name.log"
  if [ $rc -ne 0 ] || ! grep -q '^host: [1-9][0-9]* extracted, 0 failed' "$work/$name.log"; then
    echo "windows.sh: the host did not extract $archive (status $rc)" >&2
    return 1
  fi
  diff -r "$work/linux-$name" "$work/wine-$name"
  diff -r "$work/in" "$work/wine-$name"
  echo "$archive: the extraction under wine64 is byte-identical to the Linux one"
}
check_host plain plain.qg
check_host secret secret.qg 'pa ss'

step "qg.exe under wine64, compared with the Linux qg"
qgexe=$b64/tools/qg.exe
imports=$(x86_64-w64-mingw32-objdump -p "$qgexe" | sed -n 's/^\tDLL Name: //p' | tr '\n' ' ')
for dll in $imports; do
  case "${dll,,}" in
    kernel32.dll | user32.dll | advapi32.dll | bcrypt.dll | msvcrt.dll | ole32.dll | oleaut32.dll | \
      shell32.dll | wsock32.dll | ws2_32.dll) ;;
    *)
      echo "windows.sh: qg.exe imports $dll, not a system DLL" >&2
      exit 1
      ;;
  esac
done
echo "qg.exe imports: $imports"
qwork=$b64/qgrun
rm -rf "$qwork"
mkdir -p "$qwork"
cp -r "$work/in" "$qwork/in"
# Runs qg.exe in $qwork; its output (carriage returns removed) goes to the
# named file, its status is the function's.
qg_exe() {
  local out=$1
  shift
  local rc=0
  (cd "$qwork" && timeout 300 "$wine" "$qgexe" "$@") >"$qwork/$out" 2>&1 || rc=$?
  sed -i 's/\r$//' "$qwork/$out"
  return $rc
}
# Wine may exit 0 when a program did not start: each run's output is read.
expect() {
  local file=$1 pattern=$2
  if ! grep -q -- "$pattern" "$qwork/$file"; then
    cat "$qwork/$file"
    echo "windows.sh: qg.exe: '$pattern' missing from its output ($file)" >&2
    exit 1
  fi
}
qg_exe version.out --version
expect version.out '^qg [0-9]'
qg_exe pack.out pack in -o win.qg
expect pack.out 'entries'
(cd "$qwork" && "$qg" pack in -o linux.qg >/dev/null 2>&1)
cmp "$qwork/win.qg" "$qwork/linux.qg"
echo "qg.exe pack: the archive is byte-identical to the Linux qg's"
for cmd in list test; do
  qg_exe "$cmd.win" "$cmd" win.qg
  (cd "$qwork" && "$qg" "$cmd" linux.qg) >"$qwork/$cmd.linux" 2>&1
  expect "$cmd.win" 'entries'
  diff "$qwork/$cmd.linux" "$qwork/$cmd.win"
  echo "qg.exe $cmd: the same output as the Linux qg"
done
qg_exe extract.win extract win.qg -d out-win
expect extract.win '^4 extracted, 0 skipped, 0 failed'
(cd "$qwork" && "$qg" extract linux.qg -d out-linux >/dev/null 2>&1)
diff -r "$qwork/out-linux" "$qwork/out-win"
diff -r "$qwork/in" "$qwork/out-win"
echo "qg.exe extract: the same files as the Linux qg's extraction"
# Archives made by the Linux qg: encrypted over three volumes, and -j.
cp "$work"/secret.* "$qwork/"
qg_exe secret.win extract secret.qg -d out-secret --password 'pa ss' -j 2
expect secret.win '^4 extracted, 0 skipped, 0 failed'
expect secret.win '-j is not available on Windows'
diff -r "$qwork/in" "$qwork/out-secret"
echo "qg.exe extract of the Linux qg's three-volume encrypted archive: identical files"
# An installer made by the Linux qg with a Windows stub (a tiny MinGW
# program that carries the anchor), then signed with Authenticode.
x86_64-w64-mingw32-g++ -std=c++20 -O2 -static -Itools/setup/core tests/setup_format/test_stub.cpp \
  tools/setup/core/anchor.cpp -o "$qwork/stub.exe"
printf '[SETUP]\nName=qg.exe check\nVersion=1\nDefaultDir=/opt/qg-check\n' >"$qwork/setup.ini"
(cd "$qwork" && "$qg" pack in -o setup.exe --setup setup.ini --stub stub.exe >/dev/null)
installer=setup.exe
if command -v osslsigncode >/dev/null; then
  (cd "$qwork" &&
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=qg-check -keyout cert.key \
      -out cert.pem >/dev/null 2>&1 &&
    osslsigncode sign -certs cert.pem -key cert.key -in setup.exe -out signed.exe >/dev/null &&
    osslsigncode verify -CAfile cert.pem -in signed.exe >/dev/null)
  (cd "$qwork" && "$qg" verify signed.exe >/dev/null)
  installer=signed.exe
  echo "signed.exe: Authenticode signature and the installer's digests verified"
else
  echo "osslsigncode is missing: the installer is checked unsigned"
fi
qg_exe installer.win extract "$installer" -d out-installer
expect installer.win '^4 extracted, 0 skipped, 0 failed'
diff -r "$qwork/in" "$qwork/out-installer"
echo "qg.exe extract of $installer (packed by the Linux qg): identical files"
qg_exe verify.win verify "$installer"
expect verify.win ': intact'
# One changed byte in the archive part: an integrity failure (11).
cp "$qwork/$installer" "$qwork/changed.exe"
at=$("$qg" verify "$qwork/$installer" | sed -n 's/^archive .* at \([0-9]*\).*/\1/p')
[ -n "$at" ] || { echo "windows.sh: no archive offset from qg verify" >&2; exit 1; }
printf 'X' | dd of="$qwork/changed.exe" bs=1 seek=$((at + 40)) conv=notrunc status=none
rc=0
qg_exe changed.win verify changed.exe || rc=$?
expect changed.win 'the archive part has changed'
[ "$rc" = 11 ] || { echo "windows.sh: qg.exe verify of a changed installer: status $rc, not 11" >&2; exit 1; }
echo "qg.exe verify: $installer intact, one changed byte refused (11)"
# Ed25519 keys and signed installers across the two systems: a key made by
# either qg signs with the other, and either qg checks what the other signed.
qg_exe keygen.win keygen -o win-key
expect keygen.win '^key fingerprint [0-9a-f]\{64\}$'
(cd "$qwork" && "$qg" keygen -o linux-key >/dev/null && "$qg" keygen -o other-key >/dev/null)
for f in win-key linux-key; do
  grep -q '^-----BEGIN PRIVATE KEY-----$' "$qwork/$f.pem" &&
    grep -q '^-----BEGIN PUBLIC KEY-----$' "$qwork/$f.pub.pem" ||
    { echo "windows.sh: $f: not PEM key files" >&2; exit 1; }
done
# OpenSSL reads qg.exe's key files as its own: the same bytes come back.
openssl pkey -in "$qwork/win-key.pem" | cmp - "$qwork/win-key.pem"
openssl pkey -in "$qwork/win-key.pem" -pubout | cmp - "$qwork/win-key.pub.pem"
qg_exe keygen-again.win keygen -o win-key && rc=0 || rc=$?
expect keygen-again.win 'cannot create win-key.pem (it may exist already)'
[ "$rc" = 5 ] || { echo "windows.sh: qg.exe keygen over existing files: status $rc, not 5" >&2; exit 1; }
# Signed by qg.exe with each key, and by the Linux qg with each key: with
# the same inputs and key, both write the same installer.
for key in win-key linux-key; do
  qg_exe "pack-$key.win" pack in -o "win-$key.exe" --setup setup.ini --stub stub.exe --sign "$key.pem"
  expect "pack-$key.win" '^signed by key [0-9a-f]\{64\}$'
  (cd "$qwork" && "$qg" pack in -o "linux-$key.exe" --setup setup.ini --stub stub.exe \
    --sign "$key.pem" >/dev/null)
  cmp "$qwork/win-$key.exe" "$qwork/linux-$key.exe"
  for by in win linux; do
    (cd "$qwork" && "$qg" verify "$by-$key.exe" --key "$key.pub.pem") >"$qwork/verify-$by-$key.linux"
    grep -q ': intact, signed by the required key$' "$qwork/verify-$by-$key.linux"
    qg_exe "verify-$by-$key.win" verify "$by-$key.exe" --key "$key.pub.pem"
    expect "verify-$by-$key.win" ': intact, signed by the required key$'
    for verifier in linux win; do
      rc=0
      if [ $verifier = linux ]; then
        (cd "$qwork" && "$qg" verify "$by-$key.exe" --key other-key.pub.pem) >/dev/null 2>&1 || rc=$?
      else
        qg_exe "wrong-$by-$key.win" verify "$by-$key.exe" --key other-key.pub.pem || rc=$?
        expect "wrong-$by-$key.win" 'signed by another key'
      fi
      [ "$rc" = 11 ] ||
        { echo "windows.sh: $verifier verify of $by-$key.exe with another key: status $rc" >&2; exit 1; }
    done
  done
done
echo "keys of qg.exe and of the Linux qg: identical signed installers from either, each verified by both"
# One changed byte in the signature: both refuse it (11), even without --key.
setup_at=$("$qg" verify "$qwork/linux-win-key.exe" | sed -n 's/^setup data .* at \([0-9]*\)$/\1/p')
[ -n "$setup_at" ] || { echo "windows.sh: no setup data offset from qg verify" >&2; exit 1; }
cp "$qwork/linux-win-key.exe" "$qwork/bad-signature.exe"
# The signature is at 136 in the integrity slot, which starts 16 bytes into the setup data.
python3 -c 'import sys; f = open(sys.argv[1], "r+b"); f.seek(int(sys.argv[2])); b = f.read(1); f.seek(-1, 1); f.write(bytes([b[0] ^ 1]))' \
  "$qwork/bad-signature.exe" $((setup_at + 16 + 136 + 20))
rc=0
"$qg" verify "$qwork/bad-signature.exe" >/dev/null 2>&1 || rc=$?
[ "$rc" = 11 ] || { echo "windows.sh: Linux qg verify of a changed signature: status $rc" >&2; exit 1; }
rc=0
qg_exe bad-signature.win verify bad-signature.exe || rc=$?
expect bad-signature.win 'the signature does not verify'
[ "$rc" = 11 ] || { echo "windows.sh: qg.exe verify of a changed signature: status $rc" >&2; exit 1; }
echo "a changed signature byte: refused by both (11)"
# Without --stub, qg.exe takes the qg-setup.exe beside it.
qg_exe default-stub.win pack in -o default-stub.exe --setup setup.ini --sign win-key.pem
expect default-stub.win '^signed by key'
stub_size=$(stat -c %s "$b64/tools/qg-setup.exe")
"$qg" verify "$qwork/default-stub.exe" --key "$qwork/win-key.pub.pem" >"$qwork/default-stub.linux"
grep -q "^setup program  *$stub_size bytes at 0\$" "$qwork/default-stub.linux" ||
  { cat "$qwork/default-stub.linux"; echo "windows.sh: the default setup program is not qg-setup.exe" >&2; exit 1; }
echo "qg.exe pack --setup without --stub: the qg-setup.exe beside it ($stub_size bytes)"
# qg.exe get from a server on 127.0.0.1 (port chosen by the system).
mkdir -p "$qwork/srv"
cp "$work/in/sub/random.bin" "$qwork/srv/"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$qwork/srv" >"$qwork/server.log" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 50); do
  port=$(sed -n 's/.*127\.0\.0\.1 port \([0-9]*\).*/\1/p' "$qwork/server.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$qwork/server.log"; echo "windows.sh: the test server did not start" >&2; exit 1; }
qg_exe get.win get "http://127.0.0.1:$port/random.bin" -o got.bin
expect get.win '^got.bin: 300000 bytes'
cmp "$qwork/srv/random.bin" "$qwork/got.bin"
rc=0
qg_exe missing.win get "http://127.0.0.1:$port/missing.bin" -o missing.bin || rc=$?
expect missing.win 'the server answered 404, not found; nothing saved'
[ "$rc" = 7 ] || { echo "windows.sh: qg.exe get of a missing file: status $rc, not 7" >&2; exit 1; }
[ ! -e "$qwork/missing.bin" ]
kill "$server_pid"
server_pid=""
echo "qg.exe get: a file from 127.0.0.1 byte for byte; a 404 is status 7 and saves nothing"

step "the Windows setup program: qg-setup.exe for i686 (built) and x86_64 (run under wine64)"
cmake -S . -B "$b32" -DRZ_TOOLS=ON -DRZ_SETUP=ON >"$b32/configure-setup.log" 2>&1 ||
  { cat "$b32/configure-setup.log"; exit 1; }
cmake --build "$b32" --target qg-setup -j"$jobs"
cmake --build "$b64" --target qg-setup -j"$jobs"
stub=$b64/tools/qg-setup.exe
headers=$(x86_64-w64-mingw32-objdump -p "$stub")
grep -q 'Subsystem.*Windows GUI' <<<"$headers" ||
  { echo "windows.sh: qg-setup.exe is not a GUI program" >&2; exit 1; }
dlls=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
for dll in $dlls; do
  case $dll in
    advapi32.dll | bcrypt.dll | kernel32.dll | msvcrt.dll | ole32.dll | oleaut32.dll | shell32.dll | \
      user32.dll | wsock32.dll | ws2_32.dll | comctl32.dll | gdi32.dll) ;;
    *) echo "windows.sh: qg-setup.exe needs $dll, which is no system DLL" >&2; exit 1 ;;
  esac
done
echo "qg-setup.exe imports only system DLLs: $dlls"

sw=$b64/setuprun
rm -rf "$sw" "$WINEPREFIX/drive_c/qg-setup-test"
mkdir -p "$sw"
cdrive=$WINEPREFIX/drive_c
(cd "$sw" && "$qg" pack "$root/samples/setup/payload" -o setup.exe --setup "$root/samples/setup/setup.ini" \
  --stub "$stub" >/dev/null)
"$qg" verify "$sw/setup.exe" >/dev/null

# Runs the installer (or uninstaller) under Wine and checks both the exit
# status and the log's last line: Wine may exit 0 when a program did not
# start at all.
#   run_setup NAME EXPECTED PROGRAM ARGS...
run_setup() {
  local name=$1 want=$2 exe=$3
  shift 3
  local log="$cdrive/qg-setup-test/$name.log"
  mkdir -p "$cdrive/qg-setup-test"
  rm -f "$log"
  local rc tries
  # Once in a while Wine starts nothing at all (no output, no log, seen once
  # in many runs): such a run is tried once more.  A program that did start
  # always leaves its log or a message.
  for tries in 1 2; do
    rc=0
    (cd "$(dirname "$exe")" && timeout 300 "$wine" "./$(basename "$exe")" "$@" \
      "/LOG=C:\\qg-setup-test\\$name.log") >"$sw/$name.out" 2>&1 || rc=$?
    [ -e "$log" ] || [ -s "$sw/$name.out" ] && break
    echo "$name: Wine started nothing (status $rc); trying again"
  done
  # A usage error on the command line is reported before the log is opened;
  # one found later (an unreadable key file) is logged.
  local proof=ok
  if [ "$want" = 10 ] && grep -q '(--help lists the options)' "$sw/$name.out"; then
    :
  elif ! tail -n 1 "$log" 2>/dev/null | grep -q "exit status $want\$"; then
    proof=
  fi
  if [ "$rc" != "$want" ] || [ -z "$proof" ]; then
    cat "$sw/$name.out" "$log" 2>/dev/null | tail -n 30 || true
    echo "windows.sh: $name: status $rc, $want expected" >&2
    return 1
  fi
  echo "$name: status $rc, as expected"
}

snapshot() {
  (cd "$b64" && "$wine" reg query 'HKCU\Software' /s 2>/dev/null | tr -d '\r') >"$1.reg"
  (cd "$cdrive" && find . -path ./windows -prune -o -path ./qg-setup-test -prune -o -print | sort) >"$1.files"
}

# What an interrupted earlier run of these checks may have left in the prefix.
for k in 'Microsoft\Windows\CurrentVersion\Uninstall\Raziza Demo' \
  'Microsoft\Windows\CurrentVersion\Uninstall\U8 Demo' \
  'Microsoft\Windows\CurrentVersion\Uninstall\Rollback Demo' \
  'Microsoft\Windows\CurrentVersion\Uninstall\Signed Demo' 'Raziza Demo' 'Rollback Demo'; do
  (cd "$b64" && "$wine" reg delete "HKCU\Software\$k" /f >/dev/null 2>&1 || true)
done
rm -rf "$cdrive/users/$(id -un)/.local"
# The sample script's Windows shortcut goes into the user's Start menu.
menu=$cdrive/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs
menu_win="C:\\users\\$(id -un)\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"
rm -rf "$menu/Raziza Demo"
# A value the installation replaces: uninstalling puts it back.
(cd "$b64" && "$wine" reg add 'HKCU\Software\Raziza Demo' /v InstallDir /d 'the old value' /f >/dev/null)
snapshot "$sw/before"
# An unquoted /D= folder with a blank in it, ahead of the other switches.
target_win='C:\qg-setup-test\Raziza Demo dir'
target=$cdrive/qg-setup-test/"Raziza Demo dir"
run_setup install 0 "$sw/setup.exe" /VERYSILENT "/D=$target_win" /NORUN --accept-license
"$qg" extract "$sw/setup.exe" -d "$sw/linux" >/dev/null
# The archive format keeps no empty folder of the script's [FOLDERS]; the
# link bin/hello-again is installed as a copy of its target (diff follows
# the Linux link).
diff -r -x .qg-setup -x uninstall.exe -x logs "$sw/linux" "$target"
[ -d "$target/logs" ] && [ -f "$target/uninstall.exe" ] && [ -f "$target/.qg-setup/record" ]
echo "installed files are byte-identical to the Linux extraction"

reg_value() {
  (cd "$b64" && "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r') |
    sed -n "s/^ *$2 *\(REG_[A-Z_]*\) *\(.*\)$/\1 \2/p"
}
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Raziza Demo'
check_value() {
  local got
  got=$(reg_value "$1" "$2")
  if [ "$got" != "$3" ]; then
    echo "windows.sh: $1 $2: '$got', '$3' expected" >&2
    return 1
  fi
}
check_value "$key" DisplayName 'REG_SZ Raziza Demo'
check_value "$key" DisplayVersion 'REG_SZ 1.0.0'
check_value "$key" Publisher 'REG_SZ The raziza3z project'
check_value "$key" InstallLocation "REG_SZ $target_win"
check_value "$key" UninstallString "REG_SZ \"$target_win\\uninstall.exe\""
check_value "$key" QuietUninstallString "REG_SZ \"$target_win\\uninstall.exe\" /VERYSILENT"
check_value "$key" EstimatedSize 'REG_DWORD 0x1'
check_value 'HKCU\Software\Raziza Demo' InstallDir 'REG_SZ C:/qg-setup-test/Raziza Demo dir'
echo "the uninstall entry and the script's values read back with reg query"

# The Start-menu shortcut, read back through the shell's link object as
# Explorer reads it (tests/windows/lnk_read.c): what the script asked for,
# in the system's own path form.  The script's Linux entry is not made here.
x86_64-w64-mingw32-gcc -O1 -Wall -Wextra -Werror -o "$sw/lnk_read.exe" \
  "$root/tests/windows/lnk_read.c" -lole32 -luuid
lnk="$menu/Raziza Demo/Raziza Demo.lnk"
[ -f "$lnk" ] || { echo "windows.sh: no Start-menu shortcut $lnk" >&2; exit 1; }
rc=0
(cd "$sw" && timeout 300 "$wine" ./lnk_read.exe "$menu_win\\Raziza Demo\\Raziza Demo.lnk") \
  >"$sw/lnk.out" 2>&1 || rc=$?
sed -i 's/\r$//' "$sw/lnk.out"
printf 'path=%s\narguments=%s\ndir=%s\ndescription=\n' "$target_win\\bin\\hello.cmd" --from-menu \
  "$target_win" >"$sw/lnk.want"
if [ "$rc" != 0 ] || ! diff "$sw/lnk.want" "$sw/lnk.out"; then
  cat "$sw/lnk.out"
  echo "windows.sh: the Start-menu shortcut does not hold what the script asked for (status $rc)" >&2
  exit 1
fi
[ ! -e "$cdrive/users/$(id -un)/.local" ] ||
  { echo "windows.sh: the script's Linux desktop entry was made on Windows" >&2; exit 1; }
echo "Start-menu shortcut read back through IShellLinkA: $(tr '\n' ' ' <"$sw/lnk.out")"

run_setup uninstall 0 "$target/uninstall.exe" /UNINSTALL /VERYSILENT
# The uninstaller's copy removes it and its folder once it has ended.
for _ in $(seq 50); do [ -e "$target" ] || break; sleep 0.2; done
"$(dirname "$wine")/wineserver" -w
snapshot "$sw/after"
[ ! -e "$target" ] || { echo "windows.sh: $target is left after uninstalling" >&2; exit 1; }
[ ! -e "$menu/Raziza Demo" ] ||
  { echo "windows.sh: the Start-menu shortcut or its folder is left after uninstalling" >&2; exit 1; }
diff "$sw/before.reg" "$sw/after.reg"
diff "$sw/before.files" "$sw/after.files"
echo "uninstalled: the registry (HKCU\\Software) and the folders are as before"

# /S: the progress window (Wine's null graphics driver takes it without a
# display), no questions.
run_setup progress-window 0 "$sw/setup.exe" /S '/D=C:\qg-setup-test\s-mode' /NORUN --accept-license
grep -q 'begin extract' "$cdrive/qg-setup-test/progress-window.log"
diff -r -x .qg-setup -x uninstall.exe -x logs "$sw/linux" "$cdrive/qg-setup-test/s-mode"
run_setup progress-window-uninstall 0 "$cdrive/qg-setup-test/s-mode/uninstall.exe" /UNINSTALL /S
for _ in $(seq 50); do [ -e "$cdrive/qg-setup-test/s-mode" ] || break; sleep 0.2; done
[ ! -e "$cdrive/qg-setup-test/s-mode" ] || { echo "windows.sh: /S uninstall left its folder" >&2; exit 1; }

# The wizard's pages, driven by a program that presses their buttons as a
# user would (tests/windows/setup_clicker.c): licence, its question, the
# component, the target folder typed in, the finish page.
x86_64-w64-mingw32-gcc -O1 -Wall -Wextra -Werror -o "$sw/setup_clicker.exe" \
  "$root/tests/windows/setup_clicker.c" -lgdi32
clicks() {
  local name=$1 want=$2
  shift 2
  local rc=0
  (cd "$sw" && timeout 300 "$wine" ./setup_clicker.exe "${CLICK_EXE:-setup.exe}" "$@") >"$sw/$name.out" 2>&1 || rc=$?
  if [ "$rc" != "$want" ] || ! grep -q "^clicker: exit status $want" "$sw/$name.out"; then
    tail -n 20 "$sw/$name.out"
    echo "windows.sh: $name: status $rc, $want expected" >&2
    return 1
  fi
  grep '^clicker: page' "$sw/$name.out" | sed "s/^clicker/$name/"
}
clicks wizard 0 '/NORUN' 'Licence of|next' 'Do you accept|next' 'Install docs|next' \
  'Install into|folder=C:\qg-setup-test\clicked' 'Finished|next'
diff -r -x .qg-setup -x uninstall.exe -x logs "$sw/linux" "$cdrive/qg-setup-test/clicked"
# Started by its Unix path from another folder, the uninstaller sees its
# folder as Z:\...: it still matches the record's C:\ name, and goes.
rc=0
(cd "$sw" && timeout 300 "$wine" "$cdrive/qg-setup-test/clicked/uninstall.exe" /UNINSTALL /VERYSILENT) \
  >"$sw/wizard-uninstall.out" 2>&1 || rc=$?
[ "$rc" = 0 ] || { cat "$sw/wizard-uninstall.out"; echo "windows.sh: wizard-uninstall: status $rc" >&2; exit 1; }
clicks wizard-cancel 12 '/NORUN' 'Licence of|cancel' 'Stopped (exit status 12)|next'
clicks wizard-refused 12 '/NORUN' 'Licence of|next' 'Do you accept|no' 'Stopped (exit status 12)|next'
# Cancel on the progress page while a large file is extracted: the
# library sees the cancel message, the installation is rolled back.
mkdir -p "$sw/big"
head -c 150000000 /dev/urandom >"$sw/big/big1.bin"
head -c 150000000 /dev/urandom >"$sw/big/big2.bin"
printf '[SETUP]\nName=Big Demo\n' >"$sw/big.ini"
(cd "$sw" && "$qg" pack big -o big.exe --setup big.ini --stub "$stub" --level 0 >/dev/null)
rm -rf "$sw/big"
cp "$sw/big.exe" "$sw/setup-big.exe"
(cd "$sw" && mv setup.exe setup-small.exe && mv setup-big.exe setup.exe)
clicks wizard-progress-cancel 12 '/NORUN' 'Install into|folder=C:\qg-setup-test\big' \
  'Installing the files|cancel' 'Stopped (exit status 12)|next'
(cd "$sw" && rm -f setup.exe big.exe && mv setup-small.exe setup.exe)
[ ! -e "$cdrive/qg-setup-test/big" ] || { echo "windows.sh: the cancelled installation is left" >&2; exit 1; }
for _ in $(seq 50); do [ -e "$cdrive/qg-setup-test/clicked" ] || break; sleep 0.2; done
[ ! -e "$cdrive/qg-setup-test/clicked" ] || { echo "windows.sh: the wizard's installation is left" >&2; exit 1; }

# Faults, each in silent mode with its status and nothing installed.
size=$(stat -c %s "$sw/setup.exe")
cp "$sw/setup.exe" "$sw/tampered.exe"
python3 -c 'import sys; f = open(sys.argv[1], "r+b"); f.seek(int(sys.argv[2])); b = f.read(1); f.seek(-1, 1); f.write(bytes([b[0] ^ 0x20]))' \
  "$sw/tampered.exe" $((size - 100))
head -c $((size - 1)) "$sw/setup.exe" >"$sw/truncated.exe"
{ cat "$sw/setup.exe"; printf 'x'; } >"$sw/appended.exe"
for f in tampered truncated appended; do
  run_setup "$f" 11 "$sw/$f.exe" /VERYSILENT '/D=C:\qg-setup-test\fault' --accept-license
done
run_setup licence 14 "$sw/setup.exe" /VERYSILENT '/D=C:\qg-setup-test\fault'
mkdir -p "$sw/secret"
printf 'secret payload\n' >"$sw/secret/data.txt"
printf '[SETUP]\nName=Secret Demo\n' >"$sw/secret.ini"
(cd "$sw" && "$qg" pack secret -o secret.exe --setup secret.ini --stub "$stub" --password 'pw' >/dev/null)
run_setup password 14 "$sw/secret.exe" /VERYSILENT '/D=C:\qg-setup-test\fault'
# In the window the password is asked on a page of its own: the right one
# installs, a wrong one fails and rolls back.
CLICK_EXE=secret.exe clicks wizard-password 0 /NORUN 'Install into|folder=C:\qg-setup-test\secret' \
  'Password|password=pw' 'Finished|next'
cmp "$sw/secret/data.txt" "$cdrive/qg-setup-test/secret/data.txt"
run_setup password-uninstall 0 "$cdrive/qg-setup-test/secret/uninstall.exe" /UNINSTALL /VERYSILENT
CLICK_EXE=secret.exe clicks wizard-wrong-password 13 /NORUN \
  'Install into|folder=C:\qg-setup-test\secret2' 'Password|password=nope' 'Stopped (exit status 13)|next'
[ ! -e "$cdrive/qg-setup-test/secret2" ] ||
  { echo "windows.sh: a wrong password left its installation" >&2; exit 1; }
# Without a console (started from Explorer), --help is shown in a window.
CLICKER_DETACHED=1 clicks help-window 0 --help 'Usage: SETUP|next'
: >"$cdrive/qg-setup-test/a-file"
run_setup unwritable 13 "$sw/setup.exe" /VERYSILENT '/D=C:\qg-setup-test\a-file\below' --accept-license
[ ! -e "$cdrive/qg-setup-test/fault" ] ||
  { echo "windows.sh: a failed installation left C:\\qg-setup-test\\fault" >&2; exit 1; }
# A step that fails after files and registry values were written: the
# rollback puts the registry and the folders back as they were.
mkdir -p "$sw/rollback"
printf 'kept only until the rollback\n' >"$sw/rollback/file.txt"
cat >"$sw/rollback.ini" <<'INI'
[SETUP]
Name=Rollback Demo
[REG]
Ndx=1
+1a=2
+1b=Software\Rollback Demo\Deeper
+1c=Value
+1d=%TARGET%
+1e=2
[SHORTCUTS]
Ndx=1
+1link=not-absolute.lnk
+1target=%TARGET%\file.txt
INI
(cd "$sw" && "$qg" pack rollback -o rollback.exe --setup rollback.ini --stub "$stub" >/dev/null)
snapshot "$sw/before-rollback"
# A file of the same name is already there: replaced, then restored.
mkdir -p "$cdrive/qg-setup-test/fault"
printf 'the old file\n' >"$cdrive/qg-setup-test/fault/file.txt"
run_setup rollback 13 "$sw/rollback.exe" /VERYSILENT '/D=C:\qg-setup-test\fault'
grep -q 'Everything was put back as it was' "$cdrive/qg-setup-test/rollback.log"
[ "$(cat "$cdrive/qg-setup-test/fault/file.txt")" = 'the old file' ] &&
  [ "$(ls -A "$cdrive/qg-setup-test/fault")" = file.txt ] ||
  { echo "windows.sh: the rollback did not restore the old file alone" >&2; exit 1; }
rm -rf "$cdrive/qg-setup-test/fault"
snapshot "$sw/after-rollback"
diff "$sw/before-rollback.reg" "$sw/after-rollback.reg"
diff "$sw/before-rollback.files" "$sw/after-rollback.files"
echo "rolled back: the registry (HKCU\\Software) and the folders are as before"
[ ! -e "$cdrive/qg-setup-test/fault" ] ||
  { echo "windows.sh: a failed installation left C:\\qg-setup-test\\fault" >&2; exit 1; }
# --require-key: an installer signed by the Linux qg installs with its
# key; another key, no signature or a changed signature byte refuse it (11)
# and install nothing.
mkdir -p "$sw/signed"
printf 'signed payload\n' >"$sw/signed/data.txt"
printf '[SETUP]\nName=Signed Demo\n' >"$sw/signed.ini"
(cd "$sw" && "$qg" keygen -o publisher >/dev/null && "$qg" keygen -o stranger >/dev/null &&
  "$qg" pack signed -o signed.exe --setup signed.ini --stub "$stub" --sign publisher.pem >/dev/null &&
  "$qg" pack signed -o unsigned.exe --setup signed.ini --stub "$stub" >/dev/null)
cp "$sw/publisher.pub.pem" "$sw/stranger.pub.pem" "$cdrive/qg-setup-test/"
setup_at=$("$qg" verify "$sw/signed.exe" | sed -n 's/^setup data .* at \([0-9]*\)$/\1/p')
[ -n "$setup_at" ] || { echo "windows.sh: no setup data offset from qg verify" >&2; exit 1; }
cp "$sw/signed.exe" "$sw/bad-signature.exe"
python3 -c 'import sys; f = open(sys.argv[1], "r+b"); f.seek(int(sys.argv[2])); b = f.read(1); f.seek(-1, 1); f.write(bytes([b[0] ^ 1]))' \
  "$sw/bad-signature.exe" $((setup_at + 16 + 136 + 20))
publisher='C:\qg-setup-test\publisher.pub.pem'
# name, installer, key, what the log says
while read -r name exe keyname message; do
  run_setup "$name" 11 "$sw/$exe" /VERYSILENT '/D=C:\qg-setup-test\signed-fault' </dev/null \
    --require-key "C:\\qg-setup-test\\$keyname"
  grep -q -- "$message" "$cdrive/qg-setup-test/$name.log" ||
    { tail -n 5 "$cdrive/qg-setup-test/$name.log"; echo "windows.sh: $name: '$message' not logged" >&2; exit 1; }
done <<'CASES'
require-key-other signed.exe stranger.pub.pem signed by another key
require-key-unsigned unsigned.exe publisher.pub.pem the installer is not signed, and a signature is required
require-key-bad-signature bad-signature.exe publisher.pub.pem the signature does not verify
CASES
run_setup bad-signature 11 "$sw/bad-signature.exe" /VERYSILENT '/D=C:\qg-setup-test\signed-fault'
[ ! -e "$cdrive/qg-setup-test/signed-fault" ] ||
  { echo "windows.sh: a refused installer left C:\\qg-setup-test\\signed-fault" >&2; exit 1; }
run_setup require-key 0 "$sw/signed.exe" /VERYSILENT '/D=C:\qg-setup-test\signed' --require-key "$publisher"
grep -q '^.* Signed by key [0-9a-f]\{64\}$' "$cdrive/qg-setup-test/require-key.log"
# Nothing but the program's own words: libgcrypt, started without secure
# memory, has no warning to write (a silent run writes nothing at all).
[ ! -s "$sw/require-key.out" ] ||
  { cat "$sw/require-key.out"; echo "windows.sh: the silent signed installation wrote output" >&2; exit 1; }
cmp "$sw/signed/data.txt" "$cdrive/qg-setup-test/signed/data.txt"
run_setup require-key-uninstall 0 "$cdrive/qg-setup-test/signed/uninstall.exe" /UNINSTALL /VERYSILENT
for _ in $(seq 50); do [ -e "$cdrive/qg-setup-test/signed" ] || break; sleep 0.2; done
[ ! -e "$cdrive/qg-setup-test/signed" ] || { echo "windows.sh: the uninstaller left its folder" >&2; exit 1; }
echo "--require-key: the Linux qg's signed installer installs with its key; another key," \
  "no signature and a changed signature byte are refused (11)"
run_setup require-key-missing-file 10 "$sw/signed.exe" /VERYSILENT --require-key 'C:\no-such-key.pem'
run_setup bad-switch 10 "$sw/setup.exe" /VERYSILENT /BOGUS

# Non-ASCII names: the manifest's UTF-8 code page lets the library's ANSI
# calls take the UTF-8 names packed on Linux.
mkdir -p "$sw/u8/café"
printf 'grüß\n' >"$sw/u8/café/Grüße.txt"
printf '[SETUP]\nName=U8 Demo\n' >"$sw/u8.ini"
(cd "$sw" && "$qg" pack u8 -o u8.exe --setup u8.ini --stub "$stub" >/dev/null)
run_setup utf8 0 "$sw/u8.exe" /VERYSILENT '/D=C:\qg-setup-test\u8'
cmp "$sw/u8/café/Grüße.txt" "$cdrive/qg-setup-test/u8/café/Grüße.txt"
echo "a non-ASCII name installs as itself"
run_setup utf8-uninstall 0 "$cdrive/qg-setup-test/u8/uninstall.exe" /UNINSTALL /VERYSILENT
for _ in $(seq 50); do [ -e "$cdrive/qg-setup-test/u8" ] || break; sleep 0.2; done
[ ! -e "$cdrive/qg-setup-test/u8" ] || { echo "windows.sh: the uninstaller left its folder" >&2; exit 1; }

# AllUsers=1: Program Files and the machine's uninstall entry.  Wine gives
# every process the administrator's rights, so the installer goes on
# without starting itself again; both are gone after uninstalling.
au_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\AllUsers Demo'
(cd "$b64" && "$wine" reg delete "$au_key" /f >/dev/null 2>&1 || true)
rm -rf "$cdrive/Program Files/AllUsers Demo"
printf '[SETUP]\nName=AllUsers Demo\nVersion=3.0\nAllUsers=1\n' >"$sw/allusers.ini"
(cd "$sw" && "$qg" pack u8 -o allusers.exe --setup allusers.ini --stub "$stub" >/dev/null)
run_setup allusers 0 "$sw/allusers.exe" /VERYSILENT
au_dir=$cdrive/'Program Files/AllUsers Demo'
cmp "$sw/u8/café/Grüße.txt" "$au_dir/café/Grüße.txt"
check_value "$au_key" InstallLocation 'REG_SZ C:\Program Files\AllUsers Demo'
check_value "$au_key" DisplayVersion 'REG_SZ 3.0'
[ -z "$(reg_value 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\AllUsers Demo' DisplayName)" ] ||
  { echo "windows.sh: an all-users installation wrote the user's uninstall entry" >&2; exit 1; }
run_setup allusers-uninstall 0 "$au_dir/uninstall.exe" /UNINSTALL /VERYSILENT
for _ in $(seq 50); do [ -e "$au_dir" ] || break; sleep 0.2; done
[ ! -e "$au_dir" ] || { echo "windows.sh: the all-users uninstaller left its folder" >&2; exit 1; }
[ -z "$(reg_value "$au_key" DisplayName)" ] ||
  { echo "windows.sh: the machine's uninstall entry is left" >&2; exit 1; }
echo "AllUsers=1 installs into Program Files with the entry under HKLM, and uninstalls"

step "pictures of the window"
# Under Xvfb, in a prefix of their own that draws with the X11 driver, the
# window's pages are photographed while the clicker drives them; each
# picture must show more than a blank window.
if ! command -v Xvfb >/dev/null; then
  echo "Xvfb is not installed: no pictures taken"
else
  (
    shots=$b64/screenshots
    rm -rf "$shots"
    mkdir -p "$shots"
    disp=
    for n in $(seq 90 99); do
      [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { disp=:$n; break; }
    done
    [ -n "$disp" ] || { echo "windows.sh: no free X display number" >&2; exit 1; }
    Xvfb "$disp" -screen 0 1024x768x24 -nolisten tcp >"$b64/xvfb.log" 2>&1 &
    xvfb_pid=$!
    export DISPLAY=$disp WINEPREFIX=$b64/shotprefix
    trap '"$(dirname "$wine")/wineserver" -k 2>/dev/null; kill $xvfb_pid 2>/dev/null' EXIT
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${disp#:}" ] && break; sleep 0.1; done
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      (cd "$b64" && "$wine" wineboot -i >/dev/null 2>&1 || true)
      # Wine draws the frames itself: there is no window manager.
      (cd "$b64" && "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1)
    fi
    rm -rf "$WINEPREFIX/drive_c/shots"
    winshots="Z:$(tr / '\\' <<<"$shots")"
    pictures() {
      local name=$1 want=$2 exe=$3
      shift 3
      local rc=0
      mkdir -p "$shots/$name"
      (cd "$sw" && CLICKER_SHOTS="$winshots\\$name" timeout 300 "$wine" ./setup_clicker.exe "$exe" "$@") \
        >"$shots/$name.out" 2>&1 || rc=$?
      if [ "$rc" != "$want" ]; then
        tail -n 20 "$shots/$name.out"
        echo "windows.sh: pictures $name: status $rc, $want expected" >&2
        return 1
      fi
    }
    pictures wizard 0 setup.exe /NORUN 'Licence of|next' 'Do you accept|next' 'Install docs|next' \
      'Install into|folder=C:\shots\demo' 'Finished|next'
    pictures password 0 secret.exe /NORUN 'Install into|folder=C:\shots\secret' 'Password|password=pw' \
      'Finished|next'
    mkdir -p "$sw/big"
    head -c 150000000 /dev/urandom >"$sw/big/big1.bin"
    head -c 150000000 /dev/urandom >"$sw/big/big2.bin"
    (cd "$sw" && "$qg" pack big -o big-shots.exe --setup big.ini --stub "$stub" --level 0 >/dev/null)
    rm -rf "$sw/big"
    pictures progress 12 big-shots.exe /NORUN 'Install into|folder=C:\shots\big' \
      'Installing the files|pause=400' 'Installing the files|shot' 'Installing the files|cancel' \
      'Stopped (exit status 12)|next'
    rm -f "$sw/big-shots.exe"
    CLICKER_DETACHED=1 pictures help-window 0 setup.exe --help 'Usage: SETUP|next'
    python3 - "$shots" <<'PY'
import pathlib, struct, sys, zlib
root = pathlib.Path(sys.argv[1])
bad = []
for bmp in sorted(root.glob("*/*.bmp")):
    data = bmp.read_bytes()
    off, = struct.unpack_from("<I", data, 10)
    w, h = struct.unpack_from("<ii", data, 18)
    row = (w * 3 + 3) & ~3
    rows = []
    for y in range(h - 1, -1, -1):  # bottom-up
        line = data[off + y * row: off + y * row + w * 3]
        # BMP keeps blue, green, red; PNG wants red, green, blue after a filter byte.
        rows.append(b"\0" + b"".join(line[i:i + 3][::-1] for i in range(0, len(line), 3)))
    dark = sum(1 for r in rows for i in range(1, len(r), 3) if r[i] + r[i + 1] + r[i + 2] < 200)
    colours = len({r[i:i + 3] for r in rows[::4] for i in range(1, len(r), 12)})
    if dark < 200 or colours < 3:
        bad.append(f"{bmp}: {dark} dark pixels, {colours} colours")
    png = bmp.with_suffix(".png")
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    png.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                    chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
    bmp.unlink()
    print(f"picture {png.relative_to(root)}: {w}x{h}, {dark} dark pixels")
if bad:
    print("\n".join(bad), file=sys.stderr)
    sys.exit("windows.sh: a picture of the window is blank")
PY
    [ -n "$(ls "$shots"/*/*.png 2>/dev/null)" ] || { echo "windows.sh: no pictures were taken" >&2; exit 1; }
    echo "pictures of the window's pages in $shots"
  )
fi

step "32-bit run"
if [ -x /usr/lib/wine/wine ] && "$(dirname "$wine")/wine" --version >/dev/null 2>&1; then
  echo "32-bit Wine found, but no 32-bit prefix is set up by this script: skipped"
else
  echo "32-bit Wine (multiarch i386) is not installed: the 32-bit run was skipped;" \
    "the i686 export table was checked above"
fi
echo
echo "windows.sh: all Windows checks passed"
