#!/usr/bin/env bash
# cli_suite.sh - the command line of the Windows build (kwo.exe and its aliases), run under wine
# with its standard streams on files, pipes, the null device and (through script(1)) a console,
# against the Linux build of the
# same tree: the frames kwo.exe writes must be byte for byte the Linux build's, its messages and
# exit statuses the same (the error stream of a Windows program is in text mode, so its "\r\n"
# line ends are read as "\n").
#
#   tests/windows/cli_suite.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
#
# WINEPREFIX is used when set; otherwise a prefix is made in a temporary directory (and removed).
# Exits 0 when every check passed, 1 otherwise, listing each failed check.
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 WINDOWS_BUILD_DIR LINUX_BUILD_DIR" >&2
  exit 2
fi
win=$(cd "$1" && pwd)
lin=$(cd "$2" && pwd)
for f in "$win/kwo.exe" "$win/kwocat.exe" "$win/unkwo.exe" "$win/kwoc.exe" "$lin/kwo" "$lin/kwo_datagen"; do
  [ -f "$f" ] || { echo "missing $f" >&2; exit 2; }
done
command -v script >/dev/null || { echo "script(1) is needed for the console checks" >&2; exit 2; }

export WINEDEBUG=-all
# The arguments reach the Windows program through wine's conversion from the locale's encoding.
export LC_ALL=C.UTF-8
work=$(mktemp -d)
own_prefix=""
if [ -z "${WINEPREFIX:-}" ]; then
  own_prefix="$work/prefix"
  export WINEPREFIX="$own_prefix"
fi
cleanup() {
  if [ -n "$own_prefix" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 2; }
fi
mkdir -p "$work/run"
cd "$work/run" || exit 2

failures=0
checks=0
pass() { checks=$((checks + 1)); }
fail() {
  checks=$((checks + 1))
  failures=$((failures + 1))
  echo "FAIL: $*"
}
# expect DESCRIPTION COMMAND...: the command must succeed.
expect() {
  local what=$1
  shift
  if "$@"; then pass; else fail "$what"; fi
}

# The programs. Standard input is the null device unless a check gives it something else.
kwow() { wine "$win/kwo.exe" "$@"; }
kwol() { "$lin/kwo" "$@"; }
alias_run() { local name=$1; shift; wine "$win/$name.exe" "$@"; }
# Text a Windows program wrote (its error stream, or standard output in text mode) as the Linux
# build writes it: "\r\n" line ends as "\n", and the program's own name, which the usage text
# shows, without the ".exe".
unix_text() { sed -e 's/\r$//' -e 's/kwo\.exe/kwo/g' "$@"; }

# ---- Inputs --------------------------------------------------------------------------------
"$lin/kwo_datagen" -g5M -s1 -o big.dat          # more than one 4 MB block
"$lin/kwo_datagen" -g70000 -P80 -s2 -o small.dat
printf 'hello, windows\n' >text.txt
: >empty.dat
head -c 1048576 /dev/zero >zeros.dat           # decoded with holes
printf 'not a frame at all' >bad.kwo

# ---- Round trips with the main options; the frames equal the Linux build's -----------------
option_sets=("" "-9" "-12" "--fast=3" "-B4" "-BD" "-BX" "-B4D -BX --content-size" "--no-frame-crc" "-l" "-B5 --favor-decSpeed" "-T4" "-T3 -B4D -9")
for opts in "${option_sets[@]}"; do
  for input in big.dat small.dat text.txt empty.dat zeros.dat; do
    tag="[$opts] $input"
    # shellcheck disable=SC2086
    kwol -q -f $opts "$input" lin.kwo </dev/null
    # shellcheck disable=SC2086
    kwow -q -f $opts "$input" win.kwo </dev/null
    expect "$tag: file output equals the Linux build's" cmp -s lin.kwo win.kwo
    # Standard input and output as files.
    # shellcheck disable=SC2086
    kwow -q -c $opts <"$input" >win-stdio.kwo
    # shellcheck disable=SC2086
    kwol -q -c $opts <"$input" >lin-stdio.kwo
    expect "$tag: stdin/stdout files equal the Linux build's" cmp -s lin-stdio.kwo win-stdio.kwo
    # Both as pipes.
    # shellcheck disable=SC2086
    cat "$input" | kwow -q -c $opts | cat >win-pipe.kwo
    # shellcheck disable=SC2086
    cat "$input" | kwol -q -c $opts | cat >lin-pipe.kwo
    expect "$tag: stdin/stdout pipes equal the Linux build's" cmp -s lin-pipe.kwo win-pipe.kwo
    kwow -q -d -f win.kwo win.out </dev/null
    expect "$tag: kwo.exe decodes its own frame" cmp -s "$input" win.out
    cat lin.kwo | kwow -q -d -c | cat >win-pipe.out
    expect "$tag: kwo.exe decodes the Linux frame from a pipe" cmp -s "$input" win-pipe.out
  done
done

# ---- Summary and its wording -------------------------------------------------------------
kwow -f text.txt text-w.kwo </dev/null 2>win.err
kwol -f text.txt text-l.kwo </dev/null 2>lin.err
expect "summary line equals the Linux build's" cmp -s <(unix_text win.err) lin.err
expect "the error stream is in text mode (CR LF line ends)" grep -q $'\r$' win.err

# ---- -m: several inputs, each beside itself --------------------------------------------------
cp small.dat m1.dat && cp text.txt m2.txt && rm -f m1.dat.kwo m2.txt.kwo
kwow -q -m m1.dat m2.txt </dev/null
status=$?
expect "-m: status 0" test "$status" -eq 0
kwol -q -c small.dat >m1.lin && kwol -q -c text.txt >m2.lin
expect "-m: first output equals the Linux build's" cmp -s m1.dat.kwo m1.lin
expect "-m: second output equals the Linux build's" cmp -s m2.txt.kwo m2.lin
rm -f m1.dat m2.txt
kwow -q -d -m m1.dat.kwo m2.txt.kwo </dev/null
expect "-m -d: both decoded" cmp -s m1.dat small.dat
expect "-m -d: both decoded (second)" cmp -s m2.txt text.txt
kwow -q -m -c m1.dat m2.txt </dev/null >m-cat.kwo
expect "-m -c: frames one after the other" cmp -s m-cat.kwo <(cat m1.lin m2.lin)

# ---- Wildcards: kwo.exe expands what cmd leaves as it was typed ----------------------------------
# wine hands the arguments on unquoted (none of these holds a blank), as cmd does with a typed
# *.dat; the same commands run in bash with the shell's expansion give the Linux build's results.
# A .bat file run by cmd gives kwo.exe its command line exactly as written, quotes and all.
mkdir -p wild/sub wild/folder.dat && cp small.dat wild/one.dat && cp text.txt wild/two.dat
cp text.txt wild/sub/in.txt && cp small.dat wild/folder.dat/inner.bin && cp small.dat wild/d1.dict
cd wild || exit 2
kwow -f -m '*.dat' </dev/null >/dev/null 2>win.err
ws=$?
for f in one two; do mv "$f.dat.kwo" "$f.win"; done
kwol -f -m ./*.dat </dev/null >/dev/null 2>lin.err
ls_=$?
expect "wildcard *.dat: status $ws equals the Linux build's $ls_" test "$ws" -eq "$ls_"
expect "wildcard *.dat: messages equal the Linux build's (the folder among the matches)" \
  cmp -s <(unix_text win.err) <(sed 's|\./||g' lin.err)
expect "wildcard *.dat: both files compressed as by the Linux build" \
  cmp -s <(cat one.win two.win) <(cat one.dat.kwo two.dat.kwo)
rm -f ./*.kwo ./*.win
kwow -q -f -m 't?o.dat' </dev/null
expect "wildcard ?: the one match compressed" cmp -s two.dat.kwo <(kwol -q -c two.dat)
expect "wildcard ?: nothing else" test ! -e one.dat.kwo
kwow -q -f -m 'sub\*.txt' </dev/null
expect "wildcard in a folder: its match compressed" cmp -s sub/in.txt.kwo <(kwol -q -c sub/in.txt)
kwow -q -f -r 'fold*' </dev/null
expect "wildcard with -r: the matched folder is walked" cmp -s folder.dat/inner.bin.kwo <(kwol -q -c folder.dat/inner.bin)
kwow -q -t -m '*.kwo' 'sub/*.kwo' </dev/null
expect "wildcard with -t: status 0" test $? -eq 0
kwow --list -m '*.kwo' </dev/null >lw.out 2>&1
kwol --list -m ./*.kwo </dev/null >ll.out 2>&1
expect "wildcard with --list: the Linux build's table" cmp -s <(unix_text lw.out) <(sed 's|\./||g' ll.out)
# A pattern that matches nothing, one the user quoted, and an option's value stay as they are.
for c in "-m none*.txt" "-f -d -c nothing?.kwo"; do
  # shellcheck disable=SC2086
  kwow $c </dev/null >/dev/null 2>win.err
  ws=$?
  # shellcheck disable=SC2086
  (set -f; kwol $c) </dev/null >/dev/null 2>lin.err
  ls_=$?
  expect "no match '$c': status $ws equals the Linux build's $ls_" test "$ws" -eq "$ls_"
  expect "no match '$c': the missing-file message of the Linux build" cmp -s <(unix_text win.err) lin.err
done
printf '@"%s" -q -f -m "*.dat"\r\n' "$(winepath -w "$win/kwo.exe")" >quoted.bat
wine cmd /c quoted.bat </dev/null >/dev/null 2>win.err
ws=$?
kwol -q -f -m '*.dat' </dev/null 2>lin.err
ls_=$?
expect "quoted \"*.dat\" in a .bat file: status $ws equals the Linux build's $ls_" test "$ws" -eq "$ls_"
expect "quoted \"*.dat\" in a .bat file: taken as a name" cmp -s <(unix_text win.err) lin.err
rm -f two.dat.kwo
printf '@"%s" -q -f -m t?o.dat\r\n' "$(winepath -w "$win/kwo.exe")" >plain.bat
wine cmd /c plain.bat </dev/null >/dev/null 2>&1
expect "unquoted t?o.dat in a .bat file: expanded" cmp -s two.dat.kwo <(kwol -q -c two.dat)
kwow -q -f -D 'd?.dict' text.txt dict.kwo </dev/null 2>win.err
ws=$?
kwol -q -f -D 'd?.dict' text.txt dict.kwo </dev/null 2>lin.err
ls_=$?
expect "-D 'd?.dict': the value is not expanded (status $ws, Linux $ls_)" test "$ws" -eq "$ls_" -a "$ws" -ne 0
expect "-D 'd?.dict': the Linux build's message" cmp -s <(unix_text win.err) lin.err
# One pattern can stand for more names than the command line has arguments.
for i in 1 2 3 4 5 6 7 8 9; do printf 'many %s\n' "$i" >"many$i.txt"; done
kwow -q -f -m 'many*.txt' </dev/null
count=$(find . -maxdepth 1 -name 'many*.txt.kwo' | wc -l)
expect "wildcard: nine matches of one argument, nine outputs (found $count)" test "$count" -eq 9
expect "wildcard: the last match compressed as by the Linux build" cmp -s many9.txt.kwo <(kwol -q -c many9.txt)
cd .. || exit 2

# ---- -r over a tree with Unicode names and nested folders -----------------------------------
unicode='résumé-日本.txt'
mkdir -p tree/sub/nested "tree/ünïcødé-dir"
cp text.txt "tree/$unicode"
cp small.dat tree/sub/nested/deep.dat
cp text.txt "tree/ünïcødé-dir/inner.txt"
# Links made by the host: wine shows a link to a folder as a reparse point, which the walk does not
# enter (as the Linux build does not follow links into folders); a link to a file is a file.
mkdir -p outside && cp text.txt outside/out.txt
ln -s ../outside tree/linked-dir
ln -s ../small.dat tree/linked-file.dat
kwow -q -r tree </dev/null
status=$?
expect "-r: status 0" test "$status" -eq 0
for f in "tree/$unicode" tree/sub/nested/deep.dat "tree/ünïcødé-dir/inner.txt" tree/linked-file.dat; do
  expect "-r: $f.kwo written" test -f "$f.kwo"
  expect "-r: $f.kwo decodes to $f" cmp -s <(kwol -q -d -c "$f.kwo") "$f"
done
count=$(find tree -name '*.kwo' | wc -l)
expect "-r: exactly four outputs (found $count)" test "$count" -eq 4
expect "-r: a linked folder is not entered" test ! -e outside/out.txt.kwo
rm tree/linked-dir tree/linked-file.dat tree/linked-file.dat.kwo
# A Unicode name given directly: compressed, tested, listed, decoded.
cp small.dat "$unicode"
kwow -q -f "$unicode" "$unicode.kwo" </dev/null
expect "Unicode name: compressed under its name" cmp -s "$unicode.kwo" <(kwol -q -c small.dat)
kwow -q -t "$unicode.kwo" </dev/null
expect "Unicode name: -t passes" test $? -eq 0
kwow --list "$unicode.kwo" </dev/null >list-w.out 2>list-w.err
expect "Unicode name: --list names it" grep -q "$unicode" list-w.out
rm -f "$unicode"
kwow -q -d "$unicode.kwo" "$unicode" </dev/null
expect "Unicode name: decoded under its name" cmp -s "$unicode" small.dat
# With -vv the expanded list is printed, one name per line, the separator a backslash.
kwow -vv -r -t tree </dev/null 2>walk.err >/dev/null
expect "-r -vv: the nested file is listed with backslashes" grep -qF 'tree\sub\nested\deep.dat.kwo' walk.err

# ---- --list and -t ---------------------------------------------------------------------------
kwol -q -f -B4D -BX --content-size big.dat list.kwo </dev/null
cat list.kwo list.kwo >list2.kwo
for f in list.kwo list2.kwo; do
  kwow --list -m "$f" text-l.kwo </dev/null >lw.out 2>lw.err
  ws=$?
  kwol --list -m "$f" text-l.kwo </dev/null >ll.out 2>ll.err
  ls_=$?
  expect "--list $f: same status" test "$ws" -eq "$ls_"
  # The table goes to standard output, which is in text mode: it is text, not data.
  expect "--list $f: same table" cmp -s <(unix_text lw.out) ll.out
  expect "--list $f: same messages" cmp -s <(unix_text lw.err) ll.err
done
kwow -q -t list2.kwo </dev/null
expect "-t of two frames: status 0" test $? -eq 0
kwow -q -t -m list.kwo text-l.kwo small.dat </dev/null 2>/dev/null
status=$?
expect "-t -m with one undecodable input: status 1 (was $status)" test "$status" -eq 1
expect "-t writes nothing" test ! -e list

# ---- Overwrite refusal with a redirected standard input -----------------------------------------
cp text-l.kwo keep.kwo
echo n | kwow text.txt keep.kwo 2>ow.err
status=$?
expect "answer n: status 1" test "$status" -eq 1
expect "answer n: prompt and refusal" grep -qF 'keep.kwo already exists; do you wish to overwrite (y/N) ?     not overwritten' ow.err
expect "answer n: file untouched" cmp -s keep.kwo text-l.kwo
kwow -q small.dat keep.kwo </dev/null 2>ow.err
status=$?
expect "-q: refused without prompt, status 1" test "$status" -eq 1
expect "-q: message" grep -qF 'keep.kwo already exists; not overwritten' ow.err
echo y | kwow small.dat keep.kwo 2>/dev/null
expect "answer y: overwritten" cmp -s keep.kwo <(kwol -q -c small.dat)

# ---- The null device "nul" ---------------------------------------------------------------------
kwow -q -f big.dat nul </dev/null
expect "compress to nul: status 0" test $? -eq 0
kwow -q -f zeros.dat zeros.kwo </dev/null
kwow -q -d -f zeros.kwo nul </dev/null
expect "decode zeros (holes) to nul: status 0" test $? -eq 0
kwow -q -d -f zeros.kwo null </dev/null
expect "decode to \"null\": status 0" test $? -eq 0
kwow -q -f small.dat NUL </dev/null
expect "compress to NUL (the device in any case): status 0" test $? -eq 0
expect "no file named nul or null is created" test ! -e nul -a ! -e null -a ! -e NUL
kwow -q -d -f zeros.kwo zeros.out </dev/null
expect "decode zeros (holes) to a file" cmp -s zeros.out zeros.dat
# The zeros are left as holes by seeking: the file holds (nearly) no blocks of its own.
expect "decoded zeros are holes ($(du -k zeros.out | cut -f1) KB allocated for 1024 KB)" \
  test "$(du -k zeros.out | cut -f1)" -lt 128
kwow -q -d -f --sparse zeros.kwo - </dev/null >zeros-stdout.out
expect "decode zeros with --sparse to a redirected stdout" cmp -s zeros-stdout.out zeros.dat
# Standard input from the null device is not the console: an empty input is compressed.
kwow -q -c <empty.dat >empty-w.kwo
expect "stdin from a file is not the console" cmp -s empty-w.kwo <(kwol -q -c <empty.dat)

# ---- The console ------------------------------------------------------------------------------
# Under a pseudo-terminal (script(1)) wine gives the program a console. Wine draws on it with
# cursor sequences and moves over blanks, so the text is compared without either.
console_run() {
  timeout 120 script -qec "$1" /dev/null </dev/null >console.raw 2>&1
  console_status=$?
  sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' console.raw | tr -d ' \r\n' >console.txt
}
console_run "wine '$win/kwo.exe'"
expect "console input: status 1 (was $console_status)" test "$console_status" -eq 1
expect "console input: refused" grep -qF 'refusingtoreadfromaconsole' console.txt
console_run "wine '$win/kwo.exe' -f text.txt -"
expect "console output without -c: status 1 (was $console_status)" test "$console_status" -eq 1
expect "console output without -c: refused" grep -qF 'refusingtowritetoconsolewithout-c' console.txt
rm -f text.txt.kwo
console_run "wine '$win/kwo.exe' -f text.txt"
expect "console output: status 0 (was $console_status)" test "$console_status" -eq 0
expect "console output: the name is derived" grep -qF 'Compressedfilenamewillbe:text.txt.kwo' console.txt
expect "console output: the derived file equals the Linux build's frame" cmp -s text.txt.kwo text-l.kwo
# Names are UTF-8 above the platform layer; on the console they must show as themselves.
rm -f "$unicode.kwo"
console_run "wine '$win/kwo.exe' -f '$unicode'"
expect "console: a Unicode name in a message shows as itself" grep -qF "Compressedfilenamewillbe:$unicode.kwo" console.txt
console_run "wine '$win/kwo.exe' --list '$unicode.kwo'"
expect "console: a Unicode name in the --list table shows as itself" grep -qF "$unicode.kwo" console.txt
kwow -q -f "$unicode" "$unicode.kwo" </dev/null 2>/dev/null
kwow --list "$unicode.kwo" </dev/null 2>&1 | cat >list-pipe.out
expect "a pipe still gets the name as UTF-8" grep -qF "$unicode.kwo" list-pipe.out
console_run "wine '$win/kwo.exe' -f text.txt <text.txt >redirected.kwo"
expect "redirected output under a console: the stdout warning" \
  grep -qF 'Warning:usingstdoutasdefaultoutput' console.txt
expect "redirected output under a console: the frame" cmp -s redirected.kwo text-l.kwo

# ---- The aliases --------------------------------------------------------------------------------
alias_run kwocat text-l.kwo list.kwo </dev/null >cat.out
expect "kwocat.exe: frames decoded to stdout" cmp -s cat.out <(cat text.txt big.dat)
alias_run kwocat bad.kwo </dev/null >cat-bad.out
expect "kwocat.exe: unrecognised input copied" cmp -s cat-bad.out bad.kwo
cp text-l.kwo un.bin && rm -f un.out
alias_run unkwo -q un.bin un.out </dev/null
expect "unkwo.exe: decodes by default" cmp -s un.out text.txt
alias_run kwoc -q -hc -f small.dat hc.kwo </dev/null
expect "kwoc.exe: -hc is level 12" cmp -s hc.kwo <(kwol -q -12 -c small.dat)
alias_run kwoc -q -c1 -f small.dat c1.kwo </dev/null
expect "kwoc.exe: -c1 is level 9" cmp -s c1.kwo <(kwol -q -9 -c small.dat)

# ---- Same messages and statuses as the Linux build --------------------------------------------------
head -c 30000 list.kwo >truncated.kwo
cp text-l.kwo damaged.kwo && printf '\xff' | dd of=damaged.kwo bs=1 seek=12 conv=notrunc 2>/dev/null
cp text-l.kwo rm-source.kwo
ln -f text-l.kwo linked.kwo
cp text-l.kwo text-l.copy
cases=(
  "missing.txt out"
  "missing-$unicode out"
  "-d missing.kwo out"
  "-m missing.txt small.dat"
  "-d bad.kwo out"
  "-t bad.kwo"
  "-d truncated.kwo out"
  "-d damaged.kwo out"
  "-t damaged.kwo"
  "-f -d text-l.kwo linked.kwo"
  "-f text.txt text.txt"
  "--list bad.kwo"
  "--list missing.kwo"
  "-d -m bad.kwo missing.kwo"
  "-B3 text.txt"
  "-b1 -i0 -q missing.txt"
)
for c in "${cases[@]}"; do
  rm -f out text.txt.kwo small.dat.kwo
  # shellcheck disable=SC2086
  kwol -f $c </dev/null >/dev/null 2>lin.err
  ls_=$?
  rm -f out text.txt.kwo small.dat.kwo
  # shellcheck disable=SC2086
  kwow -f $c </dev/null >/dev/null 2>win.err
  ws=$?
  expect "'$c': status $ws equals the Linux build's $ls_" test "$ws" -eq "$ls_"
  expect "'$c': messages equal the Linux build's" cmp -s <(unix_text win.err) lin.err
done
kwow missing.txt out </dev/null 2>win.err
expect "missing input: status 1" test $? -eq 1
expect "missing input: message" grep -qF 'missing.txt: is not a regular file' win.err
kwow -d bad.kwo out </dev/null 2>win.err
expect "undecodable input: status 44" test $? -eq 44
expect "undecodable input: message" grep -qF 'Error 44 : Unrecognized header : file cannot be decoded' win.err
expect "same-file refusal keeps the source (hard link, same file index)" cmp -s text-l.kwo text-l.copy
# File names are case-insensitive: the same name in other letters is the same file.
kwow -f text.txt TEXT.TXT </dev/null 2>case.err
expect "same file in other letters: status 1" test $? -eq 1
expect "same file in other letters: refused" grep -qF 'TEXT.TXT: is the source itself; refusing to overwrite it' case.err
expect "same file in other letters: source kept" cmp -s text.txt <(printf 'hello, windows\n')

# ---- File times and the read-only attribute go from the source to the output -------------------
# Wine keeps the attribute in the host's permission bits: read-only clears every write bit.
no_write_bit() { [[ $(stat -c %A "$1") != *w* ]]; }
owner_write_bit() { [[ $(stat -c %A "$1") == ??w* ]]; }
cp small.dat times.dat && touch -d @1234567890 times.dat && chmod 444 times.dat
rm -f times.dat.kwo times.out
kwow -q times.dat times.dat.kwo </dev/null
expect "output: the source's modification time" test "$(stat -c %Y times.dat.kwo)" -eq 1234567890
expect "output: read-only like the source" no_write_bit times.dat.kwo
kwow -q -d times.dat.kwo times.out </dev/null
expect "decoded: the modification time again" test "$(stat -c %Y times.out)" -eq 1234567890
expect "decoded: read-only again" no_write_bit times.out
chmod 644 times.dat && rm -f times.dat.kwo
kwow -q times.dat times.dat.kwo </dev/null
expect "output of a writable source: writable" owner_write_bit times.dat.kwo

# ---- An output appears only when complete ------------------------------------------------------
# A run reading a pipe that stays open has its output unfinished until the pipe is closed: the
# final name does not exist meanwhile (a private file beside it is written, ".NAME.kwo-partial-"
# and six letters).
partial_of() { ls -A | grep -F ".$1.kwo-partial-" | head -1; }
wait_for_partial() { for _ in $(seq 100); do [ -n "$(partial_of "$1")" ] && return 0; sleep 0.1; done; return 1; }
# With -f a second run meanwhile writes its own output, and the first run's complete output
# replaces it at the end: the last complete output wins, whole.
rm -f busy.kwo slow.fifo
mkfifo slow.fifo
(kwow -q -f - busy.kwo <slow.fifo; echo $? >first.status) &
exec 9>slow.fifo
printf 'first data\n' >&9
expect "unfinished output: a private file is written" wait_for_partial busy.kwo
expect "unfinished output: not under its name" test ! -e busy.kwo
kwow -f text.txt busy.kwo </dev/null 2>busy.err
status=$?
expect "a second run with -f meanwhile succeeds (status $status)" test "$status" -eq 0
expect "a second run with -f meanwhile: its output is whole" cmp -s <(kwol -q -d -c busy.kwo) text.txt
exec 9>&-
wait
expect "the first run succeeds" test "$(cat first.status)" -eq 0
expect "the last complete output wins" cmp -s <(kwol -q -d -c busy.kwo) <(printf 'first data\n')
expect "nothing partial is left" test -z "$(partial_of busy.kwo)"
# Without -f, a file that appeared at the name meanwhile is not replaced.
rm -f late.kwo
(kwow -q - late.kwo <slow.fifo 2>late.err; echo $? >late.status) &
exec 9>slow.fifo
printf 'late data\n' >&9
expect "without -f: a private file is written" wait_for_partial late.kwo
printf 'another file\n' >late.kwo
exec 9>&-
wait
expect "without -f: the run fails (status $(cat late.status))" test "$(cat late.status)" -eq 1
expect "without -f: it says why" grep -qF 'late.kwo already exists; not overwritten' late.err
expect "without -f: the other file stays" cmp -s late.kwo <(printf 'another file\n')
expect "without -f: nothing partial is left" test -z "$(partial_of late.kwo)"
# An output with a second name is written in place, and a second run, even with -f, must leave
# it alone while it is written.
rm -f linked.kwo linked.other
printf 'old\n' >linked.kwo && ln linked.kwo linked.other
(kwow -q -f - linked.kwo <slow.fifo; echo $? >linked.status) &
exec 9>slow.fifo
printf 'linked data\n' >&9
for _ in $(seq 100); do [ "$(stat -c %s linked.kwo)" -gt 4 ] && break; sleep 0.1; done
kwow -f text.txt linked.kwo </dev/null 2>linked.err
status=$?
exec 9>&-
wait
expect "output in use: the second run fails (status $status)" test "$status" -eq 1
expect "output in use: the second run says why" grep -qF 'linked.kwo: is being written by another run; not overwritten' linked.err
expect "output in use: the first run succeeds" test "$(cat linked.status)" -eq 0
expect "output in use: written in place, under both names" cmp -s linked.kwo linked.other
expect "output in use: the first run's output is intact" cmp -s <(kwol -q -d -c linked.kwo) <(printf 'linked data\n')

# ---- An interrupted run leaves no partial output -------------------------------------------------
# Wine turns SIGINT into the console's Ctrl-C event, which reaches the program's control handler.
# (Wine's own default handler then ends the process with status 0, where Windows gives
# 0xC000013A, so only the files are checked.) An existing output that -f would have replaced
# stays as it was.
rm -f cut.kwo cut.fifo
printf 'the old output\n' >cut.kwo
mkfifo cut.fifo
# The wine loader execs the program in place, so the background job's process is the program.
(exec wine "$win/kwo.exe" -q -f - cut.kwo <cut.fifo) &
cut_pid=$!
exec 9>cut.fifo
printf 'partial data\n' >&9
expect "interrupted run: its output was being written" wait_for_partial cut.kwo
sleep 0.5 # past the moment between creating the output and registering it for removal
kill -INT "$cut_pid"
wait "$cut_pid"
exec 9>&-
expect "interrupted run: the partial output is removed" test -z "$(partial_of cut.kwo)"
expect "interrupted run: the old output is untouched" cmp -s cut.kwo <(printf 'the old output\n')

# ---- --rm only after a complete output ----------------------------------------------------------------
cp text.txt rm.txt && rm -f rm.txt.kwo
kwow -q --rm rm.txt rm.txt.kwo </dev/null
expect "--rm: output written" test -f rm.txt.kwo
expect "--rm: source removed" test ! -e rm.txt
kwow -q -d --rm rm.txt.kwo rm.txt </dev/null
expect "--rm -d: restored" cmp -s rm.txt text.txt
expect "--rm -d: compressed source removed" test ! -e rm.txt.kwo
kwow -q -d --rm -f bad.kwo rm-out </dev/null 2>/dev/null
expect "--rm: an undecodable source is kept" test -f bad.kwo

# ---- A reader that quits early ------------------------------------------------------------------
# head takes one byte and leaves: the Linux build is ended by SIGPIPE (status 141, no message),
# and kwo.exe must end the same way instead of reporting a write error.
kwol -q -f big.dat big.kwo </dev/null
for c in "-c big.dat" "-c -T4 big.dat" "-c -l big.dat" "-d -c big.kwo" "-d -c -T4 big.kwo"; do
  # shellcheck disable=SC2086
  kwow -q $c </dev/null 2>win.err | head -c 1 >/dev/null
  ws=${PIPESTATUS[0]}
  # shellcheck disable=SC2086
  kwol -q $c </dev/null 2>lin.err | head -c 1 >/dev/null
  ls_=${PIPESTATUS[0]}
  expect "reader gone ('$c'): status $ws equals the Linux build's $ls_" test "$ws" -eq "$ls_"
  expect "reader gone ('$c'): no message" test ! -s win.err
done

# ---- A path beyond the legacy limit of 260 characters ----------------------------------------
# Wine does not enforce the limit, so a plain long path would work here too; what shows is the
# form kwo.exe gives the system, which wine's file trace names: "\\?\" and the full path.
deep="$PWD/long"
for _ in 1 2 3 4 5 6; do deep="$deep/$(printf 'p%.0s' {1..50})"; done
mkdir -p "$deep" && cp small.dat "$deep/long.dat"
long="Z:${deep//\//\\}\\long.dat" # winepath stops at 260 characters
WINEDEBUG=trace+file wine "$win/kwo.exe" -q -f "$long" "$long.kwo" </dev/null 2>trace.err
expect "long path (${#long} characters): compressed, the Linux build's frame" cmp -s "$deep/long.dat.kwo" <(kwol -q -c small.dat)
expect "long path: given to the system in the extended-length form" grep -qF 'CreateFileW L"\\\\?\\Z:' trace.err
expect "long path: never in its plain form" test "$(grep -cF 'CreateFileW L"Z:' trace.err)" -eq 0
rm -f "$deep/long.dat.kwo"
kwow -q -r "Z:${PWD//\//\\}\\long" </dev/null
expect "long path: -r reaches the file and writes beside it" cmp -s "$deep/long.dat.kwo" <(kwol -q -c small.dat)
kwow -q -d -f "$long.kwo" "$long.out" </dev/null
expect "long path: decoded again" cmp -s "$deep/long.dat.out" small.dat
WINEDEBUG=trace+file wine "$win/kwo.exe" -q -f small.dat short.kwo </dev/null 2>trace.err
expect "a short path goes to the system as it was given" grep -qF 'CreateFileW L"short.kwo"' trace.err

echo "$checks checks, $failures failed"
[ "$failures" -eq 0 ]
