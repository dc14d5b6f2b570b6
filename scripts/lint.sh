#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over our sources in src/ with a build's compile commands
# and fails on any finding:
#   scripts/lint.sh [build-dir]            every source of src/ in build-dir's compile commands
#   scripts/lint.sh [build-dir] FILE...    only these sources
# A source found clean is remembered in build-dir/lint-clean.txt by a hash of .clang-tidy,
# its compile command and every file it includes (the build's own dependency list), and
# is checked again only when one of them changes: the first run checks all of src/, later
# runs what a change can reach. The Windows sources are not in the Linux build's compile
# commands: given the cross build's folder (scripts/lint.sh build-win), clang-tidy reads
# them as the mingw-w64 target with the cross compiler's C++ headers, and checks the
# sources the Linux build does not compile (LINT_LINUX_BUILD, default build, has the
# rest).
# Beside clang-tidy, clang-query finds function-local statics that are not const: state
# kept in a function is a global by another name. One that must be process-wide says so
# with NOLINT and its reason on its line or the line above, as for clang-tidy. It runs
# with clang-tidy's check of mutable globals (.clang-tidy), its namespace-scope half.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
[ $# -gt 0 ] && shift
[ -f "$dir/compile_commands.json" ] || { echo "lint: no $dir/compile_commands.json (build $dir first)" >&2; exit 1; }
exec python3 - "$dir" "${CLANG_TIDY:-clang-tidy}" "${CLANG_QUERY:-clang-query}" "$@" <<'PY'
import concurrent.futures, hashlib, json, os, re, shlex, subprocess, sys, time

build, tidy, query, only = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
root = os.getcwd()
src = os.path.join(root, "src") + os.sep
entries = {}
for e in json.load(open(os.path.join(build, "compile_commands.json"))):
    f = os.path.realpath(os.path.join(e["directory"], e["file"]))
    if f.startswith(src):  # the resources' generated source lives in the build folder
        entries[f] = e
cross = any("mingw32" in (e.get("command") or " ".join(e.get("arguments", []))) for e in entries.values())
extra = []
if cross:
    linux = os.path.join(os.environ.get("LINT_LINUX_BUILD", "build"), "compile_commands.json")
    if os.path.exists(linux):
        done = {os.path.realpath(os.path.join(e["directory"], e["file"])) for e in json.load(open(linux))}
        entries = {f: e for f, e in entries.items() if f not in done}
    gcc = "/usr/lib/gcc/x86_64-w64-mingw32"
    version = sorted(v for v in os.listdir(gcc) if "posix" in v)[-1] if os.path.isdir(gcc) else ""
    cxx = f"{gcc}/{version}/include/c++"
    for a in ["--target=x86_64-w64-mingw32", "-Wno-unknown-warning-option", "-Wno-ignored-attributes",
              f"-isystem{cxx}", f"-isystem{cxx}/x86_64-w64-mingw32", f"-isystem{cxx}/backward"]:
        extra.append("--extra-arg=" + a)
if only:
    entries = {f: e for f, e in entries.items() if f in {os.path.realpath(p) for p in only}}

# The headers each object was compiled with, as the build recorded them.
deps, obj = {}, None
out = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True).stdout
for line in out.splitlines():
    if line and not line[0].isspace():
        obj = line.split(":")[0]
        deps[obj] = []
    elif line.strip() and obj:
        deps[obj].append(os.path.realpath(os.path.join(build, line.strip())))

digests = {}
def digest(path):
    if path not in digests:
        try:
            digests[path] = hashlib.sha1(open(path, "rb").read()).hexdigest()
        except OSError:
            digests[path] = "missing"
    return digests[path]

# The function-static check joined the lint later: a change of it checks every source again.
config = open(".clang-tidy", "rb").read() + b"mutable-function-static 1"
def key(f, e):
    args = shlex.split(e["command"]) if "command" in e else e["arguments"]
    o = args[args.index("-o") + 1] if "-o" in args else ""
    h = hashlib.sha1(config + e.get("command", " ".join(args)).encode())
    for p in [f] + sorted(deps.get(o, [])) if o in deps else [f, "no-deps:" + str(time.time())]:
        h.update((p + digest(p)).encode())
    return h.hexdigest()

cache_path = os.path.join(build, "lint-clean.txt")
clean = set(open(cache_path).read().split()) if os.path.exists(cache_path) else set()
keys = {f: key(f, e) for f, e in entries.items()}
todo = sorted(f for f in entries if keys[f] not in clean)

start = time.time()
noise = re.compile(r"^\d+ warnings?( and \d+ errors?)? generated\.$|^Suppressed \d+ warnings|^Use -header-filter|^Use -system-headers")
static_local = "match varDecl(isStaticLocal(), unless(hasType(isConstQualified())))"
bound = re.compile(r'^(/[^:]+):(\d+):(\d+): note: "root" binds here')
def mutable_statics(f):
    if b"cppcoreguidelines-avoid-non-const-global-variables" not in config:
        return []
    r = subprocess.run([query, "-p", build] + extra + ["-c", "set output diag", "-c", static_local, f],
                       capture_output=True, text=True)
    found = []
    for line in r.stdout.splitlines():
        m = bound.match(line)
        if not m or not m.group(1).startswith(src):
            continue
        path, n = m.group(1), int(m.group(2))
        lines = open(path, encoding="utf-8", errors="replace").read().splitlines()
        near = " ".join(lines[max(n - 2, 0):n])
        if "NOLINT" not in near:
            found.append(f"{path}:{n}:{m.group(3)}: error: mutable function-local static "
                         f"(state belongs in its layer's state object) [mutable-function-static]")
    return found

def run(f):
    r = subprocess.run([tidy, "-p", build, "--quiet"] + extra + [f], capture_output=True, text=True)
    text = "\n".join(l for l in (r.stdout + r.stderr).splitlines() if not noise.match(l))
    statics = mutable_statics(f)
    if statics:
        text = "\n".join(([text] if text else []) + statics)
    return f, (r.returncode or (1 if statics else 0)), text

failed = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
    for f, rc, text in pool.map(run, todo):
        if rc == 0:
            clean.add(keys[f])
        else:
            failed += 1
            print(text or f"{f}: clang-tidy failed ({rc})", flush=True)
current = set(keys.values())
with open(cache_path, "w") as c:
    c.write("\n".join(sorted(k for k in clean if k in current)) + "\n")
print(f"lint: {len(todo)} of {len(entries)} sources checked in {time.time() - start:.0f} s, {failed} with findings")
sys.exit(1 if failed else 0)
PY
