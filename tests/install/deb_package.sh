#!/usr/bin/env bash
# Builds the Debian package with cpack, checks its control data and contents,
# then (as root) installs it with apt, runs the installed programs from
# /usr/bin and removes it again. Exits 77 (skipped) where it may not install.
# Environment: BUILD_DIR, SOURCE_DIR, PROJECT_VERSION.
set -uo pipefail

skip() {
  echo "SKIPPED: $*" >&2
  exit 77
}
die() {
  echo "FAIL: $*" >&2
  exit 1
}

for tool in cpack dpkg-deb dpkg-shlibdeps dpkg-parsechangelog lintian; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh installs it)"
done

work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

# ---- build the package
if ! (cd "$BUILD_DIR" && cpack -G DEB -B "$work/cpack") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  die "cpack -G DEB failed"
fi
debs=("$work"/cpack/drawbench_*.deb)
[[ -f ${debs[0]} && ${#debs[@]} == 1 ]] || die "cpack made no single drawbench_*.deb: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"

# ---- its control data
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == drawbench ]] || die "Package is '$(field Package)'"
[[ $(field Version) == "$PROJECT_VERSION" ]] || die "Version is '$(field Version)', not $PROJECT_VERSION"
[[ $(field Section) == x11 ]] || die "Section is '$(field Section)'"
[[ -n $(field Maintainer) ]] || die "no Maintainer"
depends=$(field Depends)
echo "Depends: $depends"
# From dpkg-shlibdeps: the packages of the shared libraries the programs
# link, with the lowest versions their symbols need where the libraries say.
for library in libfltk1.3 libx11-6 libxft2 libfontconfig1 libc6 libstdc++6; do
  [[ $depends =~ (^|, )"$library"( |,|$) ]] || die "Depends lacks $library: $depends"
done
for library in libfltk1.3 libc6; do
  [[ $depends =~ (^|, )"$library"\ \(\>=\  ]] || die "Depends has no version for $library: $depends"
done
# A synopsis, then a long part whose lines are indented by exactly one space
# (two would show them verbatim), paragraphs apart by " .".
description=$(field Description)
[[ $(wc -l <<<"$description") -ge 3 ]] || die "the Description has no long part"
if tail -n +2 <<<"$description" | grep -qv -e '^ [^ ]' -e '^ \.$'; then
  die "the Description's long part is not formatted as Debian's: $description"
fi

# ---- its files: under /usr, the programs stripped
dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
for path in /usr/bin/drawbench /usr/bin/drawbench-batch /usr/libexec/drawbench/drawbench-overhead \
  /usr/share/applications/drawbench.desktop /usr/share/man/man1/drawbench.1.gz \
  /usr/share/man/man1/drawbench-batch.1.gz /usr/share/bash-completion/completions/drawbench-batch \
  /usr/share/icons/hicolor/scalable/apps/drawbench.svg /usr/share/doc/drawbench/copyright \
  /usr/share/doc/drawbench/changelog.gz /usr/share/doc/drawbench/batch-report.schema.json; do
  grep -qx -- "$path" "$work/contents" || die "the package lacks $path"
done
mkdir "$work/unpacked" && dpkg-deb --extract "$deb" "$work/unpacked"
file -b "$work/unpacked/usr/bin/drawbench" | grep -q ', stripped' || die "drawbench is not stripped"
# The changelog's latest entry is this version's.
changelog_version=$(zcat "$work/unpacked/usr/share/doc/drawbench/changelog.gz" |
  dpkg-parsechangelog -l - -S Version 2>&1)
[[ $changelog_version == "$PROJECT_VERSION" ]] ||
  die "the changelog's latest entry is '$changelog_version', not $PROJECT_VERSION: add an entry to data/changelog"

# ---- lintian, pedantic: no error and no warning, and of its notes only
# those listed here, each with the reason it stays.
allowed_notes=(
)
status=0
lintian --fail-on none --pedantic --display-info --display-experimental --tag-display-limit 0 "$deb" \
  >"$work/lintian.txt" 2>&1 || status=$?
((status == 0)) || die "lintian could not check the package (status $status): $(cat "$work/lintian.txt")"
echo "lintian: $(grep -c '^[EWIPX]: ' "$work/lintian.txt") tag(s)"
unexpected=""
while read -r kind _ tag rest; do
  case $kind in
    E: | W:) unexpected+="  $kind $tag $rest"$'\n' ;;
    I: | P: | X:)
      [[ " ${allowed_notes[*]} " == *" $tag "* ]] || unexpected+="  $kind $tag $rest"$'\n'
      ;;
  esac
done <"$work/lintian.txt"
[[ -z $unexpected ]] || die "lintian (errors and warnings, or notes not allowed here):"$'\n'"$unexpected"

# ---- install, run, remove: only where it may change the system's packages
((EUID == 0)) || skip "the .deb was built and checked; installing it needs root (CI runs as root)"
if [[ $(dpkg-query -W -f='${Status}' drawbench 2>/dev/null) == *" installed" ]]; then
  skip "a drawbench package is installed here already; not replacing it"
fi
command -v apt-get >/dev/null || skip "no apt-get on this machine"

remove() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y drawbench >"$work/purge.log" 2>&1
}
trap 'remove; cleanup' EXIT
if ! DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb" >"$work/apt.log" 2>&1; then
  cat "$work/apt.log" >&2
  die "apt-get install $deb failed"
fi

[[ $(command -v drawbench-batch) == /usr/bin/drawbench-batch ]] || die "drawbench-batch is not /usr/bin/drawbench-batch on PATH"
out=$(env -u DISPLAY /usr/bin/drawbench-batch --version 2>&1) || die "drawbench-batch --version: $out"
[[ $out == "drawbench-batch $PROJECT_VERSION"* ]] || die "drawbench-batch --version said '$out'"
out=$(env -u DISPLAY /usr/bin/drawbench --version 2>&1) || die "drawbench --version: $out"
echo "installed: $out"
# The manuals as man finds them by name, compressed as the package has them
# (unless this system's dpkg leaves manuals out, as slim images do).
man_pages=(drawbench drawbench-batch)
if grep -qs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
  echo "dpkg here excludes /usr/share/man: the installed manuals are not checked"
  man_pages=()
fi
for page in "${man_pages[@]}"; do
  [[ $(man -w "$page" 2>/dev/null) == /usr/share/man/man1/$page.1.gz ]] || die "man -w $page: '$(man -w "$page" 2>&1)'"
  errors=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings "$page" 2>&1 >/dev/null)
  [[ -z $errors ]] || die "man $page: $errors"
done

# A short batch from /usr/bin on a display (the current one, or a private
# Xvfb); results go to a store of this test's own, never to root's.
export XDG_DATA_HOME=$work/data
if ! bash "$SOURCE_DIR/scripts/with-display.sh" /usr/bin/drawbench-batch --repeat 2 --warmup 0 \
  --counter 200 --bar 200 --format json --output "$work/batch.json" Button1 Button15 \
  >"$work/batch.log" 2>&1; then
  cat "$work/batch.log" >&2
  die "the short batch from /usr/bin failed"
fi
python3 - "$work/batch.json" "$PROJECT_VERSION" <<'EOF' || die "the short batch's report is not what it ran"
import json, sys
report = json.load(open(sys.argv[1]))
ids = sorted(test["id"] for test in report["tests"])
assert ids == ["bar.step1", "counter.label.inttostr"], ids
assert report["tool"]["version"].startswith(sys.argv[2]), report["tool"]
for test in report["tests"]:
    assert test["valid"] and test["error"] is None, test
    assert len(test["samples"]["us"]) == 2, test["samples"]
EOF

remove || die "apt-get purge drawbench failed: $(cat "$work/purge.log")"
trap cleanup EXIT
[[ ! -e /usr/bin/drawbench-batch && ! -e /usr/share/man/man1/drawbench.1.gz ]] ||
  die "files left behind after the package was removed"
[[ $(dpkg-query -W -f='${Status}' drawbench 2>/dev/null) != *" installed" ]] || die "drawbench still installed"
echo "deb_package: built, installed, ran a batch from /usr/bin, removed"
