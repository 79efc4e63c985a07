// Ids of the controls of the printing, search-path and About dialogs.
// Shared by dialogs_more.rc and the code, so plain #defines only.
#pragma once

// ABORTDLG: the line that names what is being printed.
#define IDC_ABORT_WHAT 402

// FILEOPEN: the ids the common open dialog looks for in a template.
#define IDC_OPEN_DIR_TEXT 1088
#define IDC_OPEN_TYPES_LABEL 1089
#define IDC_OPEN_NAME_LABEL 1090
#define IDC_OPEN_DRIVES_LABEL 1091
#define IDC_OPEN_FILES 1120
#define IDC_OPEN_DIRS 1121
#define IDC_OPEN_TYPES 1136
#define IDC_OPEN_DRIVES 1137
#define IDC_OPEN_NAME 1152
#define IDC_OPEN_HELP 1038
#define IDC_OPEN_READ_ONLY 1040
// Not one of the dialog's own: takes the directory shown.
#define IDC_OPEN_DONE 1048

// ABOUT.
#define IDC_ABOUT_VERSION 1023
#define IDC_ABOUT_README 1047
