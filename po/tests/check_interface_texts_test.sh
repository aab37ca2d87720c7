#!/usr/bin/env bash
# The check that the views look up every text they show, over a small view with one fault of each
# kind beside the same texts shown rightly: it must fail naming exactly the faults.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
check="$here/../../scripts/check-interface-texts"
expected='app/demo/qt/demo_view.cpp:7: DemoModel::kNotice shown without a lookup
app/demo/qt/demo_view.cpp:8: kEmptyList shown without a lookup
app/demo/qt/demo_view.cpp:9: "Importing" shown without a lookup
app/demo/qt/demo_view.cpp:10: "Not yet available" shown without a lookup
app/demo/qt/demo_view.cpp:11: "Retry" shown without a lookup
app/demo/qt/demo_view.cpp:12: DemoModel::kNone shown without a lookup'
actual="$("$check" "$here/interface_texts")"
status=$?
if [ "$status" -ne 1 ] || [ "$actual" != "$expected" ]; then
  echo "the faulty view: status $status, reported:"; echo "$actual"; exit 1
fi
