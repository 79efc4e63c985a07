#!/usr/bin/env bash
# Starts the print spooler with a PDF printer named PDF, for the printing
# tests of purgatew under Wine: a print job lands as a PDF file in ~/PDF/,
# named job_N-TITLE.pdf.
# Safe to run again: a running spooler and an existing printer are kept.
# Needs root and the packages cups, printer-driver-cups-pdf, poppler-utils.
set -euo pipefail
ppd=/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd
if [ "$(id -u)" != 0 ]; then echo "cups.sh: run as root" >&2; exit 1; fi
for tool in cupsd lpadmin lpstat; do
  command -v "$tool" > /dev/null || { echo "cups.sh: $tool is missing (package cups)" >&2; exit 1; }
done
[ -f "$ppd" ] || { echo "cups.sh: $ppd is missing (package printer-driver-cups-pdf)" >&2; exit 1; }

if ! lpstat -r 2> /dev/null | grep -q "is running"; then
  cupsd
  for _ in $(seq 1 100); do
    lpstat -r 2> /dev/null | grep -q "is running" && break
    sleep 0.1
  done
  lpstat -r 2> /dev/null | grep -q "is running" || { echo "cups.sh: the spooler does not start" >&2; exit 1; }
fi
if ! lpstat -p PDF > /dev/null 2>&1; then
  lpadmin -p PDF -v cups-pdf:/ -E -P "$ppd"
fi
# Every job's file is named with its job number, so that a job never
# overwrites the file of an earlier one of the same title.
lpadmin -p PDF -o Label-default=1
lpadmin -d PDF
