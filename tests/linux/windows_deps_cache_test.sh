#!/usr/bin/env bash
# scripts/windows-deps.sh's cache under a version that cannot be fetched,
# with apt-get and apt-cache standing in for the archive and a build that
# only records what it was given: the version built in its place is cached
# under its own version and reused, and the version wanted is built once it
# can be fetched.
#   tests/linux/windows_deps_cache_test.sh REPOSITORY
# The stand-ins and the recording build are called by name.
# shellcheck disable=SC2317
work=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-windows-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
export KAVREL_WINDOWS_CACHE="$work/cache"
export STAND_IN="$work"
touch "$work/refused" "$work/builds"
printf '%s\n' 1.0.9-2 1.0.9-2+deb12u1 >"$work/listed"

cat >"$work/bin/apt-cache" <<'EOF'
#!/usr/bin/env bash
[ "$1 $2 $3" = "showsrc --only-source brotli" ] || exit 100
sed 's/^/Package: brotli\nVersion: /' "$STAND_IN/listed"
EOF
cat >"$work/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
[ "$1 $2 $3 $4" = "source -q --download-only --only-source" ] || exit 100
version=${5#brotli=}
if grep -qxF "$version" "$STAND_IN/refused"; then
  echo "E: Failed to fetch http://deb.example/pool/brotli_$version.dsc  404  Not Found [IP: 127.0.0.1 80]"
  exit 100
fi
touch "brotli_$version.dsc"
EOF
chmod +x "$work/bin/apt-cache" "$work/bin/apt-get"
PATH="$work/bin:$PATH"

# shellcheck source=scripts/windows-deps.sh
source "$1/scripts/windows-deps.sh"
set +e
compiler_id() { echo stand-in compiler; }
build_brotli() {
  ls download >"$STAND_IN/fetched"
  echo "$1" >>"$STAND_IN/builds"
  mkdir prefix
}

failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}
# run WANTED: source_dep's folder in dir, its lines in said.
run() {
  dir=$(source_dep brotli "$1" 2>"$work/said") || fail "source_dep brotli $1 failed: $(cat "$work/said")"
  said=$(cat "$work/said")
}
said_line() {  # said_line LINE [-E: LINE is a pattern]
  grep -qx "${2:--F}" -- "$1" <<<"$said" || fail "no line \"$1\" in: $said"
}
folders() {
  (cd "$KAVREL_WINDOWS_CACHE" && find . -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sed 's/-[0-9a-f]*$//' | sort | paste -sd' ')
}

echo 1.0.9-2+deb12u1 >"$work/refused"
run 1.0.9-2+deb12u1
[[ "$(basename "$dir")" == brotli-1.0.9-2-* ]] || fail "built in $dir, not under 1.0.9-2"
[ -f "$dir/finished" ] || fail "no finished build in $dir"
[ "$(cat "$work/fetched")" = brotli_1.0.9-2.dsc ] || fail "the build found $(cat "$work/fetched") downloaded"
said_line "windows-deps: built brotli 1\.0\.9-2 in [0-9]+ s" -E
said_line "windows-deps: brotli 1.0.9-2+deb12u1 could not be fetched (brotli_1.0.9-2+deb12u1.dsc: 404 Not Found); built brotli 1.0.9-2 instead"
[ "$(folders)" = brotli-1.0.9-2 ] || fail "the cache holds $(folders)"

first=$dir
run 1.0.9-2+deb12u1
[ "$dir" = "$first" ] || fail "the second run took $dir"
said_line "windows-deps: brotli 1.0.9-2+deb12u1 could not be fetched (brotli_1.0.9-2+deb12u1.dsc: 404 Not Found); used the cached build of brotli 1.0.9-2 instead"
[ "$(paste -sd' ' "$work/builds")" = 1.0.9-2 ] || fail "built: $(paste -sd' ' "$work/builds")"

: >"$work/refused"
run 1.0.9-2+deb12u1
[[ "$(basename "$dir")" == brotli-1.0.9-2+deb12u1-* ]] || fail "once served, built in $dir"
[ -f "$dir/finished" ] || fail "no finished build in $dir"
said_line "windows-deps: built brotli 1\.0\.9-2\+deb12u1 in [0-9]+ s" -E
grep -q "instead" <<<"$said" && fail "a fallback said with the version wanted built: $said"
[ "$(paste -sd' ' "$work/builds")" = "1.0.9-2 1.0.9-2+deb12u1" ] || fail "built: $(paste -sd' ' "$work/builds")"
[ "$(folders)" = "brotli-1.0.9-2 brotli-1.0.9-2+deb12u1" ] || fail "the cache holds $(folders)"

exit "$failed"
