; The Windows setup program, built by scripts/package-windows with makensis (-INPUTCHARSET UTF8),
; which defines VERSION, OUTFILE, ICON, TARGET (amd64-unicode or x86-unicode), LAUNCHER_EXE (the
; launcher built for that target) and, for a setup with a release inside, RELEASE_DIR (the
; release's files and data\main.htm, as a first start leaves them).
;
; A per-user install: the launcher writes into its own folder at every start, so the folder must
; be the user's (no elevation, nothing under Program Files). One setup per architecture, each a
; program of that architecture, so that the 64-bit one needs no 32-bit subsystem.

Target ${TARGET}
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "Merovel"
!define LAUNCHER "merovel-launcher.exe"
!define MAIN_PROGRAM "qtpdmain.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Merovel"
!define SHORTCUT "Merovel.lnk"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An upgrade goes where the first install went, unless /D= says otherwise.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "The Merovel developers"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${LAUNCHER}"
!define MUI_FINISHPAGE_RUN_TEXT "启动 ${PRODUCT}"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

; Exit status of a setup or uninstall that found the program running (silent runs only; with a
; window the user is asked to close it).
!define EXIT_RUNNING 2

; A running exe cannot be opened for writing: that tells whether the launcher or the main
; program runs from this folder, with no process list to read.
!macro WAIT_UNTIL_CLOSED un
Function ${un}WaitUntilClosed
  retry:
    StrCpy $R0 ""
    ${If} ${FileExists} "$INSTDIR\${LAUNCHER}"
      ClearErrors
      FileOpen $R1 "$INSTDIR\${LAUNCHER}" a
      ${If} ${Errors}
        StrCpy $R0 "${LAUNCHER}"
      ${Else}
        FileClose $R1
      ${EndIf}
    ${EndIf}
    ${If} $R0 == ""
    ${AndIf} ${FileExists} "$INSTDIR\${MAIN_PROGRAM}"
      ClearErrors
      FileOpen $R1 "$INSTDIR\${MAIN_PROGRAM}" a
      ${If} ${Errors}
        StrCpy $R0 "${MAIN_PROGRAM}"
      ${Else}
        FileClose $R1
      ${EndIf}
    ${EndIf}
    ${If} $R0 != ""
      ${If} ${Silent}
        SetErrorLevel ${EXIT_RUNNING}
        Quit
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "${PRODUCT} 正在运行($INSTDIR\$R0)。$\r$\n请先关闭它,再点“重试”。" IDRETRY retry
      Quit
    ${EndIf}
FunctionEnd
!macroend
!insertmacro WAIT_UNTIL_CLOSED ""
!insertmacro WAIT_UNTIL_CLOSED "un."

Section "${PRODUCT}"
  SetShellVarContext current
  Call WaitUntilClosed
  SetOutPath "$INSTDIR"
  File "/oname=${LAUNCHER}" "${LAUNCHER_EXE}"
!ifdef RELEASE_DIR
  ; Over an installation its own files and data\ stay as they are: the launcher brings them up
  ; to date at the next start.
  SetOverwrite off
  File /r "${RELEASE_DIR}\*.*"
  SetOverwrite on
!endif
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; The shortcuts start the launcher in its folder, as the main program expects.
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\${LAUNCHER}" "" "$INSTDIR\${LAUNCHER}" 0
  ; An upgrade keeps the user's choice: the desktop shortcut is renewed only where it stood.
  ReadRegStr $R2 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/NODESKTOP" $R1
  ${If} ${Errors}
    ${If} $R2 == ""
    ${OrIf} ${FileExists} "$DESKTOP\${SHORTCUT}"
      CreateShortcut "$DESKTOP\${SHORTCUT}" "$INSTDIR\${LAUNCHER}" "" "$INSTDIR\${LAUNCHER}" 0
    ${EndIf}
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${LAUNCHER},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $R0 $R1 $R2
  IntFmt $R0 "0x%08X" $R0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $R0
SectionEnd

; --- Uninstall -------------------------------------------------------------------------------

Var List      ; data\main.htm turned into UTF-16, in the plug-ins folder
Var Line
Var Path

; $Line without the white space at its start: the rest from $R5 on.
Function un.SkipBlanks
  loop:
    StrCpy $R6 $Line 1 $R5
    ${If} $R6 == " "
    ${OrIf} $R6 == "$\t"
      IntOp $R5 $R5 + 1
      Goto loop
    ${EndIf}
FunctionEnd

; The token of $Line that starts at $R5, into $R7; $R5 ends after it.
Function un.ReadToken
  StrCpy $R7 ""
  loop:
    StrCpy $R6 $Line 1 $R5
    ${If} $R6 == ""
    ${OrIf} $R6 == " "
    ${OrIf} $R6 == "$\t"
    ${OrIf} $R6 == "$\r"
    ${OrIf} $R6 == "$\n"
      Return
    ${EndIf}
    StrCpy $R7 "$R7$R6"
    IntOp $R5 $R5 + 1
    Goto loop
FunctionEnd

; The manifest's path in $Path with backslashes, or "" when it could name anything outside the
; folder (a drive, a root, a ".." component): such a name is never removed.
Function un.CheckPath
  StrCpy $R8 ""
  StrCpy $R5 0
  loop:
    StrCpy $R6 $Path 1 $R5
    ${If} $R6 == ""
      Goto done
    ${ElseIf} $R6 == "/"
      StrCpy $R6 "\"
    ${ElseIf} $R6 == ":"
      StrCpy $Path ""
      Return
    ${EndIf}
    StrCpy $R8 "$R8$R6"
    IntOp $R5 $R5 + 1
    Goto loop
  done:
  StrCpy $R6 $R8 1
  ${If} $R6 == "\"
  ${OrIf} $R8 == ".."
    StrCpy $Path ""
    Return
  ${EndIf}
  ; A ".." anywhere as a whole component.
  StrCpy $R9 "\$R8\"
  StrCpy $R5 0
  scan:
    StrCpy $R6 $R9 4 $R5
    ${If} $R6 == "\..\"
      StrCpy $Path ""
      Return
    ${ElseIf} $R6 == ""
      StrCpy $Path $R8
      Return
    ${EndIf}
    IntOp $R5 $R5 + 1
    Goto scan
FunctionEnd

; Removes the folders above $Path that the removal left empty, up to the program folder.
Function un.RemoveEmptyParents
  StrCpy $R8 $Path
  up:
    StrLen $R5 $R8
    ${DoUntil} $R5 == 0
      IntOp $R5 $R5 - 1
      StrCpy $R6 $R8 1 $R5
      ${If} $R6 == "\"
        ${ExitDo}
      ${EndIf}
    ${Loop}
    ${If} $R5 == 0
      Return
    ${EndIf}
    StrCpy $R8 $R8 $R5
    RMDir "$INSTDIR\$R8"
    Goto up
FunctionEnd

; The stored manifest is in GBK whatever the system's code page: it is read as such, as the
; launcher reads it, and written out as UTF-16 for FileReadUTF16LE.
Function un.DecodeList
  StrCpy $List ""
  System::Call 'kernel32::CreateFileW(w "$INSTDIR\data\main.htm", i 0x80000000, i 1, p 0, i 3, i 0, p 0) p.r1'
  ${If} $1 == -1
    Return
  ${EndIf}
  System::Call 'kernel32::GetFileSize(p r1, p 0) i.r2'
  ; No manifest the launcher takes is larger (its fetch stops at 32 MiB).
  ${If} $2 > 33554432
  ${OrIf} $2 < 1
    System::Call 'kernel32::CloseHandle(p r1)'
    Return
  ${EndIf}
  System::Alloc $2
  Pop $3
  System::Call 'kernel32::ReadFile(p r1, p r3, i r2, *i .r4, p 0) i.r5'
  System::Call 'kernel32::CloseHandle(p r1)'
  System::Call 'kernel32::MultiByteToWideChar(i 936, i 0, p r3, i r4, p 0, i 0) i.r6'
  ${If} $6 > 0
    IntOp $7 $6 * 2
    System::Alloc $7
    Pop $8
    System::Call 'kernel32::MultiByteToWideChar(i 936, i 0, p r3, i r4, p r8, i r6) i.r6'
    InitPluginsDir
    System::Call 'kernel32::CreateFileW(w "$PLUGINSDIR\list.txt", i 0x40000000, i 0, p 0, i 2, i 0, p 0) p.r1'
    ${If} $1 != -1
      System::Call 'kernel32::WriteFile(p r1, p r8, i r7, *i .r5, p 0) i.r5'
      System::Call 'kernel32::CloseHandle(p r1)'
      StrCpy $List "$PLUGINSDIR\list.txt"
    ${EndIf}
    System::Free $8
  ${EndIf}
  System::Free $3
FunctionEnd

; Every file the stored manifest lists, with what the launcher may have left beside it (a staged
; copy, one moved aside while it ran).
Function un.RemoveListedFiles
  Call un.DecodeList
  ${If} $List == ""
    Return
  ${EndIf}
  FileOpen $R0 $List r
  StrCpy $R1 0 ; 1 inside the file list
  read:
    ClearErrors
    FileReadUTF16LE $R0 $Line
    ${If} ${Errors}
      FileClose $R0
      Return
    ${EndIf}
    StrCpy $R5 0
    Call un.SkipBlanks
    StrCpy $R2 $Line "" $R5
    ${If} $R1 == 0
      StrCpy $R2 $R2 17
      ${If} $R2 == "[FILE_LIST_BEGIN]"
        StrCpy $R1 1
      ${EndIf}
      Goto read
    ${EndIf}
    StrCpy $R3 $R2 2
    ${If} $R3 == "//"
      Goto read
    ${EndIf}
    StrCpy $R3 $R2 15
    ${If} $R3 == "[FILE_LIST_END]"
      FileClose $R0
      Return
    ${EndIf}
    Call un.ReadToken ; the digest
    Call un.SkipBlanks
    Call un.ReadToken ; the path
    StrCpy $Path $R7
    Call un.SkipBlanks
    Call un.ReadToken ; the address
    ${If} $R7 == ""
      Goto read
    ${EndIf}
    Call un.CheckPath
    ${If} $Path == ""
      Goto read
    ${EndIf}
    Delete "$INSTDIR\$Path"
    Delete "$INSTDIR\$Path.merovel-new"
    Delete "$INSTDIR\$Path.~old"
    Call un.RemoveEmptyParents
    Goto read
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.WaitUntilClosed
  Call un.RemoveListedFiles
  Delete "$INSTDIR\${LAUNCHER}"
  Delete "$INSTDIR\${LAUNCHER}.merovel-new"
  Delete "$INSTDIR\${LAUNCHER}.~old"
  RMDir /r "$INSTDIR\data"
  Delete "$INSTDIR\${UNINSTALLER}"
  Delete "$SMPROGRAMS\${SHORTCUT}"
  Delete "$DESKTOP\${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  RMDir "$INSTDIR"
  ${If} ${FileExists} "$INSTDIR\*.*"
    DetailPrint "保留了 $INSTDIR:其中的文件不属于 ${PRODUCT} 的发布版本。"
    ${IfNot} ${Silent}
      MessageBox MB_OK|MB_ICONINFORMATION \
        "${PRODUCT} 已卸载。$\r$\n$INSTDIR 中还有不属于发布版本的文件,已保留,未删除。"
    ${EndIf}
  ${EndIf}
SectionEnd
