// Resource and control identifiers of "KIV Quindex.exe", shared by its
// resource script, its code and the tests that drive its window.
#pragma once

#define IDI_APPLICATION_ICON 1  // icon index 0: the program
#define IDI_DOCUMENT_ICON 2     // icon index 1: a ".kiv" file
#define IDR_MAIN_MENU 100
#define IDR_ACCELERATORS 101

#define IDC_CARD_LIST 200
#define IDC_CARD_TEXT 201

#define IDM_FILE_NEW 1001
#define IDM_FILE_OPEN 1002
#define IDM_FILE_SAVE 1003
#define IDM_FILE_SAVE_AS 1004
#define IDM_FILE_EXIT 1005
#define IDM_CARD_ADD 1101
#define IDM_CARD_DELETE 1102
#define IDM_CARD_UP 1103
#define IDM_CARD_DOWN 1104
#define IDM_CARD_NEXT 1105
#define IDM_CARD_PREVIOUS 1106
#define IDM_SWITCH_PANE 1107
#define IDM_SELECT_ALL 1108
#define IDM_HELP_README 1201
#define IDM_HELP_ABOUT 1202

// The main window's class name, for tests that look for it.
#define KIV_MAIN_WINDOW_CLASS "KivQuindexMainWindow"
