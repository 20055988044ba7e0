# The hardening defers to the builder: configured with the flags a
# distribution's package build passes, the program is compiled and linked
# with the builder's choice for each feature the builder names, and with the
# project's own for the others. Without any, it gets them all. So does the
# C++ standard: C++17 unless the builder chooses another. Each case is
# configured afresh and read from the compile command of src/main.cpp and
# the program's link line.
# Usage: hardening_flags.sh SOURCE_DIR
source "$(dirname "$0")/lib.sh"
source_dir=$1
need cmake c++

# The words of each hardening feature in a command line, sorted, so that
# a flag given twice shows twice.
words_of() {
  local pattern=$1 command=$2
  tr ' ' '\n' <<<"$command" | grep -E -- "$pattern" | LC_ALL=C sort | xargs || true
}
readonly kFortify='_FORTIFY_SOURCE'
readonly kStackProtector='^-f(no-)?stack-protector'
readonly kCfProtection='^-f(no-)?cf-protection'
readonly kPie='^-f(no-)?(pie|PIE)$'
readonly kLink='-z,(relro|norelro|now|lazy)|^-(no-)?pie$|^-static'
readonly kStandard='^-std='

# Debian 12's dpkg-buildflags, as debhelper hands them to CMake (CPPFLAGS
# folded into CXXFLAGS), and a Fedora-style set.
readonly kDpkgCxxflags='-g -O2 -fstack-protector-strong -Wformat -Werror=format-security -D_FORTIFY_SOURCE=2'
readonly kFedoraCxxflags='-O2 -Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3 -fstack-protector-strong -fcf-protection'

# name | environment | cmake arguments | fortify | stack protector | CET | PIE | link (PIE, RELRO) | standard
# (@ stands for the project's own fortify level, 3 or 2.)
cases=(
  "none||-DCMAKE_BUILD_TYPE=Release|-D_FORTIFY_SOURCE=@ -U_FORTIFY_SOURCE|-fstack-protector-strong|-fcf-protection|-fPIE|-pie -Wl,-z,now -Wl,-z,relro|-std=c++17"
  "dpkg|CXXFLAGS=$kDpkgCxxflags LDFLAGS=-Wl,-z,relro|-DCMAKE_BUILD_TYPE=None|-D_FORTIFY_SOURCE=2|-fstack-protector-strong|-fcf-protection|-fPIE|-pie -Wl,-z,now -Wl,-z,relro|-std=c++17"
  "fedora|CXXFLAGS=$kFedoraCxxflags LDFLAGS=-Wl,-z,relro,-z,now|-DCMAKE_BUILD_TYPE=RelWithDebInfo|-Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3|-fstack-protector-strong|-fcf-protection|-fPIE|-pie -Wl,-z,relro,-z,now|-std=c++17"
  "cppflags|CPPFLAGS=-I/nowhere -D_FORTIFY_SOURCE=1|-DCMAKE_BUILD_TYPE=Release|-D_FORTIFY_SOURCE=1|-fstack-protector-strong|-fcf-protection|-fPIE|-pie -Wl,-z,now -Wl,-z,relro|-std=c++17"
  "off|LDFLAGS=-no-pie -Wl,-z,norelro -Wl,-z,lazy|-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-fno-stack-protector -fcf-protection=none -fno-PIE -U_FORTIFY_SOURCE|-U_FORTIFY_SOURCE|-fno-stack-protector|-fcf-protection=none|-fno-PIE|-no-pie -Wl,-z,lazy -Wl,-z,norelro|-std=c++17"
  "static|LDFLAGS=-static|-DCMAKE_BUILD_TYPE=Release|-D_FORTIFY_SOURCE=@ -U_FORTIFY_SOURCE|-fstack-protector-strong|-fcf-protection||-static -Wl,-z,now -Wl,-z,relro|-std=c++17"
  "debug||-DCMAKE_BUILD_TYPE=Debug||-fstack-protector-strong|-fcf-protection|-fPIE|-pie -Wl,-z,now -Wl,-z,relro|-std=c++17"
  "c++20||-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_STANDARD=20|-D_FORTIFY_SOURCE=@ -U_FORTIFY_SOURCE|-fstack-protector-strong|-fcf-protection|-fPIE|-pie -Wl,-z,now -Wl,-z,relro|-std=c++20"
)

failures=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name environment arguments fortify stack cet pie link_words standard <<<"$entry"
  build=$scratch/$name
  # The words of the environment column are NAME=value pairs whose value
  # runs up to the next NAME=.
  mapfile -t assignments < <(sed -E 's/ ([A-Z]+=)/\n\1/g' <<<"$environment" | sed '/^$/d')
  mapfile -t cmake_arguments < <(sed -E 's/ (-D[A-Z_]+=)/\n\1/g' <<<"$arguments")
  if ! env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS "${assignments[@]}" \
    cmake -S "$source_dir" -B "$build" -DBUILD_TESTING=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    "${cmake_arguments[@]}" >"$scratch/$name.log" 2>&1; then
    fail "$name: configuring failed: $(tail -20 "$scratch/$name.log")"
  fi
  level=2
  grep -q '^ANYKEY_HAS_DYNAMIC_OBJECT_SIZE:INTERNAL=1$' "$build/CMakeCache.txt" && level=3
  compile=$(grep -o '"command": "[^"]*src/main\.cpp"' "$build/compile_commands.json")
  link=$(cat "$build/CMakeFiles/anykey.dir/link.txt")
  [[ -n $compile && -n $link ]] || fail "$name: no compile command or link line for anykey"

  check() {
    local feature=$1 expected=$2 got=$3
    expected=$(tr ' ' '\n' <<<"${expected//@/$level}" | LC_ALL=C sort | xargs)
    if [[ $got != "$expected" ]]; then
      echo "FAIL $name: $feature is '$got', expected '$expected'" >&2
      failures=$((failures + 1))
    fi
  }
  check fortify "$fortify" "$(words_of "$kFortify" "$compile")"
  check "stack protector" "$stack" "$(words_of "$kStackProtector" "$compile")"
  check CET "$cet" "$(words_of "$kCfProtection" "$compile")"
  check PIE "$pie" "$(words_of "$kPie" "$compile")"
  check "link line" "$link_words" "$(words_of "$kLink" "$link")"
  check standard "$standard" "$(words_of "$kStandard" "$compile")"
done
((failures == 0)) || fail "$failures features not as the builder chose"
echo "ok: ${#cases[@]} sets of builder flags"
