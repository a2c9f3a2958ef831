#!/bin/sh
# Each plugin calls the program's own code, which kald exports to it: every such symbol a
# plugin needs must be one kald defines, or the plugin cannot be loaded (the loader binds it at
# once). A layer's code that only a plugin uses is left out of kald by the linker, and is then
# found missing here rather than by a user.
#   check_plugins.sh KALD PLUGIN.so...
set -u
kald=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/kald-plugins-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
nm -D --defined-only "$kald" | awk '{print $3}' | sort -u >"$work/defined"
failed=0
for plugin in "$@"; do
  nm -D --undefined-only "$plugin" | awk '{print $2}' | sed 's/@.*//' | grep '^_ZN.*4kald' | sort -u >"$work/wanted"
  missing=$(comm -23 "$work/wanted" "$work/defined" | c++filt)
  if [ -n "$missing" ]; then
    echo "check_plugins: $(basename "$plugin") calls what kald does not export:" >&2
    printf '  %s\n' "$missing" >&2
    failed=1
  fi
done
exit $failed
