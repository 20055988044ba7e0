# The Windows zip: anykey-VERSION-windows-x64.zip holds one folder of that
# name with anykey.exe as released, README.TXT (the manual page as man
# shows it) and LICENSE.TXT, both as DOS text (CR LF), Deflate-compressed.
# Usage: windows_zip.sh WORK_DIR
source "$(dirname "$0")/lib.sh"
release_of "$1"
need unzip zipinfo man col

name=anykey-$version-windows-x64
zip=$dist/$name.zip
check_zip "$zip" "$name/LICENSE.TXT" "$name/README.TXT" "$name/anykey.exe"
unzip_to "$zip" "$scratch/windows"
unpacked=$scratch/windows/$name
check_dos_text "$unpacked/README.TXT"
check_dos_text "$unpacked/LICENSE.TXT"
cmp -s "$unpacked/anykey.exe" "$dist/anykey.exe" || fail "anykey.exe is not the released anykey.exe"
tr -d '\r' <"$unpacked/LICENSE.TXT" | cmp -s - "$clone/LICENSE" || fail "LICENSE.TXT is not LICENSE"
manual_as_man_shows "$clone/man/anykey.1" >"$scratch/manual"
tr -d '\r' <"$unpacked/README.TXT" | diff -u "$scratch/manual" - ||
  fail "README.TXT is not the manual page as man shows it"
echo "ok: the Windows zip's layout, texts and program"
