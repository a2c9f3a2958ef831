#!/bin/sh
# Installs the build into a temporary prefix as a packager would, and checks that the programs,
# their manual pages and the README are where a Debian user looks for them, and that both pages
# render without a warning.
#   check_install.sh BUILD_DIR VERSION
set -u
build=$1
version=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kald-install-XXXXXX") || exit 1
trap 'rm -rf "$prefix"' EXIT
failed=0
fail() {
  echo "check_install: $*" >&2
  failed=1
}

cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "check_install: cmake --install failed" >&2; exit 1; }

for program in kald kald-ncsim; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is missing or not executable"
  page="$prefix/share/man/man1/$program.1"
  if [ ! -f "$page" ]; then
    fail "share/man/man1/$program.1 is missing"
    continue
  fi
  grep -q "@PROJECT_VERSION@" "$page" && fail "$program.1 still holds @PROJECT_VERSION@"
  grep -q "kald $version" "$page" || fail "$program.1 does not give the version $version"
  # Both formatters' own warnings, in a wide terminal and the narrow one of a console.
  warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warns about $program.1: $warnings"
  for width in 80 60; do
    text=$(LC_ALL=C.UTF-8 MANWIDTH=$width man --warnings -l "$page" 2>"$prefix/man.err")
    [ -s "$prefix/man.err" ] && fail "man -l warns about $program.1 at $width columns: $(cat "$prefix/man.err")"
    printf '%s\n' "$text" | grep -q "^NAME" || fail "man -l shows no NAME section of $program.1"
  done
  # The page describes every option the program's help names.
  text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null)
  for option in $("$prefix/bin/$program" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
    printf '%s\n' "$text" | grep -q -- "$option" || fail "$program --help names $option, which $program.1 does not describe"
  done
done
# Each command's help too: the page and the README name every option it gives, and the page's
# EXIT STATUS every status it names.
page=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$prefix/share/man/man1/kald.1" 2>/dev/null)
statuses=$(printf '%s\n' "$page" | sed -n '/^EXIT STATUS/,/^[A-Z]/p')
readme="$prefix/share/doc/kald/README.md"
for command in "" send receive check journal token serve queue review; do
  help=$("$prefix/bin/kald" $command --help)
  for option in $(printf '%s\n' "$help" | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
    printf '%s\n' "$page" | grep -q -- "$option" || fail "kald $command --help names $option, which kald.1 does not describe"
    grep -q -- "$option" "$readme" || fail "kald $command --help names $option, which the README does not describe"
  done
  for status in $(printf '%s\n' "$help" | tr '\n' ' ' | sed -n 's/.*Exit status: //p' | grep -o '[0-9][0-9]*' | grep -v '^128$' | sort -u); do
    printf '%s\n' "$statuses" | grep -qw "$status" || fail "kald $command --help names status $status, which kald.1's EXIT STATUS does not"
  done
done
# The units of kald serve start the kald installed, and tell systemd when it is ready.
for unit in system user; do
  file="$prefix/lib/systemd/$unit/kald.service"
  if [ ! -f "$file" ]; then
    fail "lib/systemd/$unit/kald.service is missing"
    continue
  fi
  grep -q "^ExecStart=$prefix/bin/kald serve" "$file" || fail "the $unit unit does not start $prefix/bin/kald serve"
  grep -q "^Type=notify$" "$file" || fail "the $unit unit is not Type=notify"
  grep -q "@" "$file" && fail "the $unit unit still holds a @VARIABLE@"
done
"$prefix/bin/kald" --version | grep -q "$version" || fail "the installed kald does not say its version"
# The plugins lie in lib/kald, where the installed kald finds them; it links none of what they do.
for plugin in curses gensio http mqtt notify postgres sdnotify; do
  [ -f "$prefix/lib/kald/$plugin.so" ] || fail "lib/kald/$plugin.so is missing"
done
ldd "$prefix/bin/kald" | grep -E -q 'lib(pq|gensio|cpp-httplib|mosquitto|curl|ncursesw|icuuc|tomlplusplus|systemd)' &&
  fail "the installed kald links a library that only a plugin needs: $(ldd "$prefix/bin/kald" | tr '\n' ' ')"
said=$("$prefix/bin/kald" journal --journal postgresql://kald@127.0.0.1:1/none 2>&1)
printf '%s\n' "$said" | grep -q "cannot be loaded" && fail "the installed kald cannot load its PostgreSQL plugin: $said"
[ -f "$prefix/share/doc/kald/README.md" ] || fail "share/doc/kald/README.md is missing"
exit $failed
