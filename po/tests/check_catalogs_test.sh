#!/usr/bin/env bash
# The completeness check over two small catalogs of one template: "xx" holds one fault of each kind
# and must fail naming exactly those; "yy" is complete and must pass. The slips readers found, over
# a Russian and a Portuguese catalog of a template of their own, are each named.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
check="$here/../../scripts/check-catalogs"
run() { "$check" --po-dir "$here/catalogs" --template "$here/catalogs/orvel.pot" "$@"; }

expected="xx: 'Missing': missing
xx: 'Fuzzy': fuzzy
xx: 'Untranslated': untranslated
xx: 'Same': identical to the English source
xx: 'Hello {0}': placeholders ['{0}'], translated as 'Hallo'
xx: 'Polish' (context 'verb'): missing
xx: 'Polish': stale (no longer in the sources)
xx: 'Gone': stale (no longer in the sources)
xx: 'Switch it on in Settings → Audio.': names Settings → Audio other than as the tab reads (Einstellungen → Ton): 'Schalten Sie es unter Einstellungen → Audio ein.'
xx: 'Images': a parenthesis in the name of a file dialog's filter: 'Bilder (PNG)'
xx: 'JSON files (*.json)': the file patterns (*.json) are not kept whole between ASCII parentheses: 'JSON-Dateien（*.json）'
14 text(s) in the sources, 1 language(s), 11 fault(s)"
actual="$(run xx)"
status=$?
if [ "$status" -ne 1 ] || [ "$actual" != "$expected" ]; then
  echo "the faulty catalog: status $status, reported:"; echo "$actual"; exit 1
fi
if ! out="$(run yy)"; then
  echo "the complete catalog was refused:"; echo "$out"; exit 1
fi
# The slips readers found, on a template of their own.
expected="ru: 'Turn On {0}': the English text puts a feature's title mid-sentence, where it keeps its capitals: write each sentence whole
ru: 'Polish keeps {0} as you spoke them.': the English text joins a list of any length into a text of one form: give it a plural form
ru: \"A trigger can't be made only of digits\": the English text says \"trigger\" for the Dictionary's misheard text, as the field does not
ru: 'Orvel asks the update feed for new versions.': 'Orvel запрашивает новые версии у ленту обновлений.': «у» takes the genitive («у ленты»)
ru: 'About {0}': 'О программе {0}': «О программе» names the application, not a setting
pt: 'Turn On {0}': the English text puts a feature's title mid-sentence, where it keeps its capitals: write each sentence whole
pt: 'Polish keeps {0} as you spoke them.': the English text joins a list of any length into a text of one form: give it a plural form
pt: \"A trigger can't be made only of digits\": the English text says \"trigger\" for the Dictionary's misheard text, as the field does not
pt: 'About {0}': 'Sobre o {0}': «o» before titles of either gender
8 text(s) in the sources, 2 language(s), 9 fault(s)"
actual="$("$check" --po-dir "$here/slips" --template "$here/slips/orvel.pot" ru pt)"
status=$?
if [ "$status" -ne 1 ] || [ "$actual" != "$expected" ]; then
  echo "the slips: status $status, reported:"; echo "$actual"; exit 1
fi
run zz > /dev/null
status=$?
if [ "$status" -ne 1 ]; then
  echo "a missing catalog: status $status, expected 1"; exit 1
fi
echo "ok"
