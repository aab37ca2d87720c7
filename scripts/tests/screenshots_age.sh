#!/usr/bin/env bash
# Runs scripts/check-screenshots over a scratch history: pictures made after their views pass; the
# indicator's view changed after the pictures is named; made again from that view and come out the
# same (nothing to commit but the record of the views), they pass again. Prints the three checks'
# output and ends with the second's exit code.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 2
git init -q . && git config user.email fixture@example.invalid && git config user.name fixture
commit() { git add -A && git commit -qm "$1"; }
mkdir -p app/mainwindow/qt app/dictation/qt docs/screenshots
for view in app/mainwindow/qt/main_window_view.cpp app/mainwindow/qt/home_page_view.cpp \
            app/mainwindow/qt/home_figure_view.cpp app/mainwindow/home_view_model.cpp \
            app/dictation/qt/recording_pill_window.cpp; do
  echo "// view" >"$view"
done
commit "the views"
echo home >docs/screenshots/main-window.png && echo pill >docs/screenshots/indicator.png
commit "the pictures"
"$root/scripts/check-screenshots" --root "$scratch"
echo "// the pill grows a button" >>app/dictation/qt/recording_pill_window.cpp
commit "the pill changed"
"$root/scripts/check-screenshots" --root "$scratch"
stale=$?
"$root/scripts/check-screenshots" --root "$scratch" --record >/dev/null
commit "the pictures made again, the same"
"$root/scripts/check-screenshots" --root "$scratch"
exit "$stale"
