#!/usr/bin/env bash
# Only src/platform talks to the operating system: outside it, sources include the
# C++ standard library, the chosen libraries and their own headers, never a system
# header (POSIX, Linux, Windows, SDL, X11), nor a library that only one system has
# (libcurl, OpenSSL, FreeType, fontconfig: the platform's adapters wrap them).
# pixman is the one exception, in the graphics layer's own pixman/ fill backend.
# Prints each offending file:line and fails.
set -uo pipefail
cd "$(dirname "$0")/.."

# Headers allowed outside src/platform besides the C++ standard library's (names
# without a ".h": <vector>, <cstring>, ...).
allowed='^(nlohmann/.*|stb_[a-z_]*\.h|xxhash\.h|[a-z]*intrin\.h)$'

status=0
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<([^>]+)>.*/\1/' <<<"${rest#*:}")
  case "$header" in
    */*|*.h|*.hpp|*.hh) [[ $header =~ $allowed ]] && continue ;;
    *) continue ;;  # the C++ standard library
  esac
  [[ $file == src/gfx/pixman/* && $header =~ ^(pixman\.h|pixman-1/.*)$ ]] && continue
  echo "$file:$line: system header <$header> outside src/platform"
  status=1
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' src --include='*.cpp' --include='*.h' \
           | grep -v '^src/platform/')
[ "$status" -eq 0 ] && echo "include check: no system headers outside src/platform"
exit $status
