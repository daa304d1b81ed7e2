#!/usr/bin/env bash
# The manual's command-line page and the man page against the program's own option list: every
# option of --help-all is on the page, under the heading of its group and with its value's name,
# and the page names no option the program does not have; the man page is read by groff without
# a warning and holds every option.
# Needs PHPEGEN (the program), MANUAL (the folder docs/manual) and MAN_PAGE (the built phpegen.1).
set -u
: "${PHPEGEN:?}" "${MANUAL:?}" "${MAN_PAGE:?}"
page=$MANUAL/command-line.md
failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=$((failed + 1))
}

help=$("$PHPEGEN" --help-all) || fail "--help-all exits with $?"
# "group|--option VALUE" for every option line of --help-all, under its group's title.
options=$(awk '
  /^[A-Z][^:]*:$/ { group = substr($0, 1, length($0) - 1); next }
  /^  (-., )*--[a-z]/ {
    line = $0; sub(/^  (-., )*/, "", line); sub(/  .*$/, "", line)
    if (line ~ /^--[a-z-]+( [A-Z]+)?$/) print group "|" line
  }' <<<"$help")
[ "$(wc -l <<<"$options")" -ge 30 ] || fail "--help-all lists only: $options"

# The page's section under "## group", up to the next heading of its level.
section() { awk -v title="## $1" '$0 == title { on = 1; next } /^## / { on = 0 } on' "$page"; }

while IFS='|' read -r group form; do
  text=$(section "$group")
  if [ -z "$text" ]; then
    fail "$page has no section '## $group' for $form"
  elif ! grep -qE -- "^- (\`-.\`, )*\`$form\`" <<<"$text"; then
    fail "$page lists no \`$form\` under '## $group'"
  fi
done <<<"$options"

# Each option the page lists (a list item that starts with one) is one of the program's, with
# the same value's name.
forms=$(cut -d'|' -f2 <<<"$options")
while IFS= read -r item; do
  # shellcheck disable=SC2016 # backticks of Markdown, not a command
  listed=$(grep -o '`--[^`]*`' <<<"${item%%:*}" | tr -d '`')
  while IFS= read -r form; do
    [ -z "$form" ] || grep -qxF -- "$form" <<<"$forms" ||
      fail "$page lists \`$form\`, which --help-all does not have"
  done <<<"$listed"
done < <(grep '^- `-' "$page")

if command -v groff >/dev/null; then
  warnings=$(groff -man -Tutf8 -ww -z "$MAN_PAGE" 2>&1)
  [ -z "$warnings" ] || fail "groff warns about $MAN_PAGE: $warnings"
  man=$(groff -man -Tutf8 -P-cbou "$MAN_PAGE" 2>/dev/null)
  while IFS= read -r form; do
    grep -qF -- "$form" <<<"$man" || fail "the man page has no $form"
  done <<<"$forms"
  for title in NAME SYNOPSIS OPTIONS ENVIRONMENT "EXIT STATUS"; do
    grep -qx -- "$title" <<<"$man" || fail "the man page has no section $title"
  done
else
  echo "SKIP the man page: no groff here"
fi

echo "$(wc -l <<<"$options") options checked, $failed failed"
[ "$failed" = 0 ]
