#!/bin/sh
# check_man.sh FOLDER NAME...: every export NAME has its page FOLDER/NAME.3,
# and every page there formats without a groff warning (man --warnings, as
# lintian runs it) and has a NAME section that lexgrog reads. Exit 77 (a
# skipped test) when man or lexgrog is not installed.
folder=$1
shift
command -v man >/dev/null 2>&1 && command -v lexgrog >/dev/null 2>&1 || { echo "man-db is not installed"; exit 77; }
status=0
for name in "$@"; do
  [ -f "$folder/$name.3" ] || { echo "$name: no page $folder/$name.3"; status=1; }
done
count=0
for page in "$folder"/*.3; do
  count=$((count + 1))
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$page: $warnings"
    status=1
  fi
  lexgrog "$page" >/dev/null 2>&1 || { echo "$page: lexgrog finds no NAME section"; status=1; }
done
[ "$status" = 0 ] && echo "$count pages: no groff warning, every NAME section read"
exit $status
