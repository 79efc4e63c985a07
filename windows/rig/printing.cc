// The printing tests come with the spooler set-up of printing.sh.
