#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a user and a
# desktop would meet there: every file in its place, the desktop entry and
# AppStream data valid, man pages that render without a warning and cover
# every option, a completion that completes, and --version without a display.
# Environment: BUILD_DIR, SOURCE_DIR, PROJECT_VERSION, APPSTREAM_ID,
# WAYLAND_BUILDS (the Wayland programs this build makes, if any).
set -uo pipefail

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for tool in desktop-file-validate appstreamcli man file; do
  command -v "$tool" >/dev/null || {
    echo "install_tree: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  }
done
bash_completion=/usr/share/bash-completion/bash_completion
[[ -r $bash_completion ]] || {
  echo "install_tree: $bash_completion is missing (package bash-completion)" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
if ! cmake --install "$BUILD_DIR" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "install_tree: cmake --install failed" >&2
  exit 1
fi

# ---- every file in its place
executables=(bin/drawbench bin/drawbench-batch libexec/drawbench/drawbench-overhead)
for build in ${WAYLAND_BUILDS-}; do executables+=("libexec/drawbench/$build"); done
files=(
  share/applications/drawbench.desktop
  "share/metainfo/$APPSTREAM_ID.metainfo.xml"
  share/man/man1/drawbench.1
  share/man/man1/drawbench-batch.1
  share/bash-completion/completions/drawbench-batch
  share/doc/drawbench/README.md
  share/doc/drawbench/copyright
  share/doc/drawbench/changelog
  share/doc/drawbench/batch-report.schema.json
  share/icons/hicolor/scalable/apps/drawbench.svg
)
sizes=(16 22 24 32 48 64 128 256)
for size in "${sizes[@]}"; do files+=("share/icons/hicolor/${size}x$size/apps/drawbench.png"); done
for path in "${executables[@]}"; do
  [[ -f $prefix/$path && -x $prefix/$path ]] || fail "$path: missing or not executable"
done
for path in "${files[@]}"; do
  [[ -s $prefix/$path ]] || fail "$path: missing or empty"
done
for size in "${sizes[@]}"; do
  png=$prefix/share/icons/hicolor/${size}x$size/apps/drawbench.png
  [[ -f $png ]] || continue
  described=$(file -b "$png")
  [[ $described == "PNG image data, $size x $size,"* ]] || fail "${size}x$size icon is: $described"
done

# ---- desktop entry and AppStream data
desktop=$prefix/share/applications/drawbench.desktop
if ! out=$(desktop-file-validate "$desktop" 2>&1) || [[ -n $out ]]; then
  fail "desktop-file-validate: $out"
fi
entry() { sed -n "s/^$1=//p" "$desktop"; }
[[ $(entry StartupWMClass) == drawbench ]] || fail "StartupWMClass is '$(entry StartupWMClass)', not drawbench"
[[ -x $prefix/bin/$(entry Exec) ]] || fail "Exec=$(entry Exec) is not an installed program"
[[ -f $prefix/share/icons/hicolor/48x48/apps/$(entry Icon).png ]] || fail "Icon=$(entry Icon) has no icon installed"

metainfo=$prefix/share/metainfo/$APPSTREAM_ID.metainfo.xml
if ! out=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1); then
  fail "appstreamcli validate: $out"
fi
# The installed tree as a whole: the metainfo, its desktop entry and icon together.
if ! out=$(appstreamcli validate-tree --no-net --no-color "$prefix" 2>&1); then
  fail "appstreamcli validate-tree: $out"
fi
grep -q "<release version=\"$PROJECT_VERSION\"" "$metainfo" || fail "metainfo has no release $PROJECT_VERSION"

# ---- the programs without a display
run_without_display() { env -u DISPLAY -u WAYLAND_DISPLAY "$@"; }
for program in drawbench drawbench-batch; do
  out=$(run_without_display "$prefix/bin/$program" --version 2>&1)
  status=$?
  [[ $status == 0 && $out == "$program $PROJECT_VERSION"* ]] ||
    fail "$program --version without a display: status $status, said '$out'"
  out=$(run_without_display "$prefix/bin/$program" --help 2>&1)
  status=$?
  [[ $status == 0 && $out == Usage:* ]] || fail "$program --help without a display: status $status, said '$out'"
done
run_without_display "$prefix/bin/drawbench" --no-such-option >"$work/out" 2>"$work/err"
status=$?
[[ $status == 2 && ! -s $work/out ]] && grep -q '^Usage:' "$work/err" ||
  fail "drawbench --no-such-option: status $status (want 2, usage on stderr)"

# Options as the runner's own --help lists them: the man page and the
# completion must know every one.
mapfile -t batch_options < <(run_without_display "$prefix/bin/drawbench-batch" --help |
  grep -o -- '--[a-z][a-z-]*' | sort -u)
((${#batch_options[@]} >= 10)) || fail "drawbench-batch --help lists only ${#batch_options[@]} options"
# And their short forms, as "-r, --repeat".
mapfile -t batch_short < <(run_without_display "$prefix/bin/drawbench-batch" --help |
  grep -oE -- '-[a-zA-Z], --[a-z][a-z-]*' | sort -u)
((${#batch_short[@]} >= 5)) || fail "drawbench-batch --help lists only ${#batch_short[@]} short options"

# ---- man pages: no warning, and every option described
for page in drawbench drawbench-batch; do
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1" >"$work/$page.txt" 2>"$work/$page.err"
  status=$?
  [[ $status == 0 && ! -s $work/$page.err ]] || fail "man $page: status $status: $(cat "$work/$page.err")"
  grep -q "^NAME" "$work/$page.txt" || fail "man $page rendered without a NAME section"
done
for option in "${batch_options[@]}"; do
  grep -q -- "$option\b" "$work/drawbench-batch.txt" || fail "drawbench-batch(1) does not describe $option"
done
for pair in "${batch_short[@]}"; do
  grep -qF -- "$pair" "$work/drawbench-batch.txt" || fail "drawbench-batch(1) does not describe $pair"
done
for option in --help --version; do
  grep -q -- "$option" "$work/drawbench.txt" || fail "drawbench(1) does not describe $option"
done

# ---- bash completion, as the shell would call it
mkdir -p "$work/files" && touch "$work/files/old.json" "$work/files/notes.txt"
complete_words() { # WORD... (the last is the one being completed)
  (
    cd "$work/files" || exit 1
    # shellcheck disable=SC1090
    source "$bash_completion" 2>/dev/null
    source "$prefix/share/bash-completion/completions/drawbench-batch"
    COMP_WORDS=(drawbench-batch "$@")
    COMP_CWORD=$#
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    _drawbench_batch drawbench-batch "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
  )
}
check_completion() { # EXPECTED WORD...
  local expected=$1 got
  shift
  got=$(complete_words "$@")
  [[ $got == "$expected " ]] || fail "completing '$*': got '$got', want '$expected'"
}
check_completion "--format" --form
check_completion "csv json table" --format ""
check_completion "json" export RUN --format j
check_completion "apart" --cpu a
check_completion "abba random" --order ""
# A configuration's keys, for its last item; readline replaces only what
# follows the word's last '=' or ':', so that is what is offered.
check_completion "backend= build= display= name=" -C ""
check_completion "A,display=" --config name=A,di
check_completion "1,name=" -C display=:1,n
check_completion "wayland x11" -C backend=
check_completion "wayland" -C name=B,backend=w
check_completion "wayland x11" --backend ""
check_completion "Button1 Button10 Button11 Button12 Button13 Button15 Button16" Button1
check_completion "bar bar.step1 bar.step_height" ba
check_completion "history" hi
check_completion "growing.paintbox.inttostr growing.paintbox.itoa_strcat" counter growing.paintbox.i
check_completion "counter,bar counter,bar.step1 counter,bar.step_height" --tests counter,ba
check_completion "notes.txt old.json" --output ""
check_completion "last old.json previous" --compare ""
check_completion "old.json" import ""
for option in "${batch_options[@]}"; do
  [[ $option == --limit || $option == --baseline ]] && continue # options of a command
  got=$(complete_words "$option")
  [[ " $got " == *" $option "* ]] || fail "the completion does not offer $option"
done
for pair in "${batch_short[@]}"; do
  option=${pair%%,*}
  [[ $option == -n ]] && continue # --limit's, an option of a command
  got=$(complete_words "$option")
  [[ " $got " == *" $option "* ]] || fail "the completion does not offer $option"
done
# Each command offers the options it takes, as --help gives them.
check_completion "--format --help --limit --output --store" history --
check_completion "--baseline --help --limit --output --store" report --

if ((failures > 0)); then
  echo "install_tree: $failures check(s) failed" >&2
  exit 1
fi
echo "install_tree: ${#executables[@]} programs and ${#files[@]} files installed and checked"
