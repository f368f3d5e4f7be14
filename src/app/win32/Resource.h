// Resource identifiers of the Windows launcher, shared by the resource script and the code.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_LAUNCHER_DIALOG 102
#define IDR_MAINFRAME 128
#define IDB_SPLASH 131

#define IDC_STATUS_LABEL 1000
#define IDC_PROGRESS_BAR 1001
#define IDC_ABOUT_VERSION 1100
#define IDC_ABOUT_NOTICE 1101
