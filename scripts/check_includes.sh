#!/usr/bin/env bash
# Only src/platform talks to the operating system: outside it, sources include the
# C++ standard library, the chosen libraries and their own headers, never a system
# header (POSIX, Linux, SDL, X11). Prints each offending file:line and fails.
set -uo pipefail
cd "$(dirname "$0")/.."

# Headers allowed outside src/platform besides the C++ standard library's (names
# without a ".h": <vector>, <cstring>, ...).
allowed='^(curl/.*|openssl/.*|pixman\.h|pixman-1/.*|ft2build\.h|freetype/.*|fontconfig/.*|nlohmann/.*|xxhash\.h|stb_[a-z_]*\.h|[a-z]*intrin\.h)$'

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
  echo "$file:$line: system header <$header> outside src/platform"
  status=1
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' src --include='*.cpp' --include='*.h' \
           | grep -v '^src/platform/')
[ "$status" -eq 0 ] && echo "include check: no system headers outside src/platform"
exit $status
