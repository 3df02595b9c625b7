#!/usr/bin/env bash
# installed-tree.sh PREFIX BUILD_DIR JOB PRIVATE_LIBDIR: the installed (and moved) tree is
# complete and runs on its own, from any folder, without the build folder.
set -euo pipefail
prefix=$1 build=$2 job=$3 private=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
quilvane=$prefix/bin/quilvane

# The layout.
for file in bin/quilvane "$private/Quilvane.so" "$private/libqvplatform.so" lib/cups/filter/quilvane-cups \
            share/cups/mime/quilvane.types share/ppd/quilvane/quilvane-xps.ppd \
            share/doc/quilvane/README.md share/doc/quilvane/quilvane-pipelineconfig.xml \
            share/man/man1/quilvane.1.gz share/bash-completion/completions/quilvane \
            share/zsh/vendor-completions/_quilvane; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done

# No installed binary names the build folder in its run path.
for binary in bin/quilvane "$private/Quilvane.so" "$private/libqvplatform.so" lib/cups/filter/quilvane-cups; do
  if readelf -d "$prefix/$binary" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "$binary has a run path into the build folder"
  fi
done

# The example converts from another folder, with every library loaded from the installed
# tree or the system, and once more through the installed pipeline configuration example.
cd "$work"
LD_DEBUG=libs "$quilvane" convert "$job" -o out.xps --set JobResConversion=ON --set PageOutputQuality=Standard \
  --report report.json --quiet 2>loader.log || { cat loader.log >&2; fail "the installed host failed on the example"; }
grep -q '"images_converted": *[1-9]' report.json || fail "the installed host converted no image"
if grep 'calling init:' loader.log | grep -qF -e "$build/lib/" -e "$build/bin/"; then
  grep 'calling init:' loader.log | grep -F "$build/" >&2
  fail "the installed host loaded a library of the build folder"
fi
grep 'calling init:' loader.log | grep -qF "$prefix/$private/Quilvane.so" || fail "the module did not come from the installed tree"
"$quilvane" convert "$job" -o piped.xps --pipeline "$prefix/share/doc/quilvane/quilvane-pipelineconfig.xml" \
  --set JobResConversion=ON --quiet || fail "the installed pipeline configuration example does not load"

# A manual page for every command the host lists, naming every option of that command.
commands() { "$quilvane" "$@" --help | awk '/^[A-Za-z].*:$/ { s = $0; next } s == "Subcommands:" && /^  [a-z]/ { print $1 }'; }
options() { "$quilvane" "$@" --help | awk '/^[A-Za-z].*:$/ { s = $0; next } s == "Options:" && /^  -/ { print $1 }' |
            tr ',' '\n' | grep -- '^--'; }
check_page() {
  local page=$prefix/share/man/man1/$1.1.gz
  shift
  [ -f "$page" ] || fail "no manual page $(basename "$page")"
  local option
  for option in $(options "$@"); do
    zcat "$page" | sed 's/\\-/-/g' | grep -qF -- "$option" || fail "$(basename "$page") does not name $option"
  done
}
check_page quilvane
for command in $(commands); do
  check_page "quilvane-$command" "$command"
  for sub in $(commands "$command"); do
    check_page "quilvane-$command-$sub" "$command" "$sub"
  done
done

# bash completion offers the commands and each command's options.
if [ -f /usr/share/bash-completion/bash_completion ]; then
  complete_words() {
    bash -c 'source /usr/share/bash-completion/bash_completion
             source "$0"
             COMP_WORDS=("${@}"); COMP_CWORD=$(( $# - 1 )); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
             _quilvane; printf "%s\n" "${COMPREPLY[@]}"' "$prefix/share/bash-completion/completions/quilvane" "$@"
  }
  while read -r expected line; do
    # shellcheck disable=SC2086
    complete_words "$quilvane" $line | grep -qx -- "$expected" || fail "completing '$line' does not offer $expected"
  done <<'CASES'
convert con
inspect ins
--max-output-bytes convert --max-o
--json inspect --js
reduce image re
--target-dpi image reduce --tar
--trace --tr
CASES
else
  echo "bash-completion is not installed: completion not checked"
fi
# zsh completion, with the completion system's builtins replaced by ones that print what
# they are offered.
if command -v zsh >/dev/null; then
  zsh_words() {
    zsh -f -c '
      compadd() { [[ $1 == -a ]] && print -rl -- ${(P)2}; }
      _describe() { print -rl -- ${${(P)4}%%:*}; }
      _files() { print -r -- "(files)"; }
      file=$1; shift
      words=("$@"); CURRENT=$#; PREFIX=${words[-1]}
      source "$file"' zsh_words "$prefix/share/zsh/vendor-completions/_quilvane" "$@"
  }
  while read -r expected line; do
    # shellcheck disable=SC2086
    zsh_words "$quilvane" $line | grep -qxF -- "$expected" || fail "zsh: completing '$line' does not offer $expected"
  done <<'CASES'
convert con
--max-output-bytes convert --max-o
reduce image re
--target-dpi image reduce --tar
(files) convert jo
CASES
else
  echo "zsh is not installed: its completion not checked"
fi

# The PPD is one CUPS accepts (the filter is not installed where CUPS looks for it here).
if command -v cupstestppd >/dev/null; then
  cupstestppd -q -I filters "$prefix/share/ppd/quilvane/quilvane-xps.ppd" || fail "cupstestppd refuses the PPD"
fi
echo "installed tree: ok"
