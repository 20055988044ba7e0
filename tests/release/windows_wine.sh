# anykey.exe from the Windows zip runs under wine: the manual's batch file,
# run by wine's cmd once per key, takes the branch each key's status picks
# (the Windows tests' own batch check, on the program from the zip).
# Usage: windows_wine.sh WORK_DIR
source "$(dirname "$0")/lib.sh"
release_of "$1"
# wine.sh finds wineserver, which sid's wine keeps off the PATH.
need unzip wine

name=anykey-$version-windows-x64
unzip_to "$dist/$name.zip" "$scratch/windows"
unpacked=$scratch/windows/$name
wine_sh=$clone/tests/windows/wine.sh
prefix=$scratch/wine-prefix
trap 'bash "$wine_sh" "$prefix" stop; rm -rf "$scratch"' EXIT
bash "$wine_sh" "$prefix" start || fail "no wine prefix"
bash "$clone/tests/windows/batch.sh" "$wine_sh" "$prefix" "$clone/man/anykey.1" \
  "$unpacked/anykey.exe" "$scratch/batch" || fail "the zip's anykey.exe under wine"
echo "ok: the zip's anykey.exe answered every key under wine's cmd"
