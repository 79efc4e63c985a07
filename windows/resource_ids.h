// Ids of the resources, controls and commands of purgatew. Shared by the
// resource script and the code, so plain #defines only.
#pragma once

// Menu commands.
#define IDM_SEARCH_PATH 103
#define IDM_SAVE_LOG 104
#define IDM_ABOUT 106
#define IDM_EXIT 107
#define IDM_PRINT_LOG 108
#define IDM_SEARCH 109
#define IDM_SEARCH_CLEAN 110
#define IDM_SEARCH_LOG 111
#define IDM_STOP 112
#define IDM_CLEAR_SCREEN 113
#define IDM_SUPPORT 115
#define IDM_CONTENTS 116
#define IDM_GAMES_LIST 117
#define IDM_ALL_FILES 118
#define IDM_COMPRESSED 120

// Controls of the main window.
#define IDC_SEARCH_BUTTON 1001
#define IDC_CLEAN_BUTTON 1002
#define IDC_LOG_BUTTON 1003
#define IDC_PATH_BUTTON 1004
#define IDC_ACTIVITY_LINE 1011
#define IDC_LOG_LIST 1012
#define IDC_STOP_BUTTON 1018
#define IDC_EXIT_BUTTON 1019

// The DELGAME dialog.
#define IDC_DELGAME_YES 6
#define IDC_DELGAME_NO 7
#define IDC_DELGAME_TEXT 1046

// Bitmaps: each tool button has its released look and, one id above, its
// pressed look.
#define IDB_CLEAN 101
#define IDB_CLEAN_DOWN 102
#define IDB_SEARCH 103
#define IDB_SEARCH_DOWN 104
#define IDB_PATTERN 109
#define IDB_LOG 110
#define IDB_LOG_DOWN 111
#define IDB_STOP 114
#define IDB_STOP_DOWN 115
#define IDB_EXIT 116
#define IDB_EXIT_DOWN 117
