; The Windows installer: purgatew.exe, purgatex.exe, the notice program, the
; help file and readme.txt in Program Files\Purgatex, the demo database with
; its games list in examples\demo, Start menu entries, and an uninstaller
; that takes all of it away again (files, Start menu, the uninstall key).
;
; The administrator's database goes to the machine's place for it, the
; Purgatex folder under ProgramData, where both programs look when neither
; PURGATEX nor their own folder holds one. The installer copies it there
; from a folder chosen on its database page, or named by /DB=folder in a
; silent install; the uninstaller leaves it, as it is the administrator's.
;
;   makensis -DBIN=<built programs and data files> -DOUT=<installer> -DVERSION=<x.y> purgatex.nsi
;   purgatex-x.y-setup.exe /S [/DB=folder]

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!ifndef BIN
  !error "give -DBIN=, -DOUT= and -DVERSION="
!endif
!ifndef OUT
  !error "give -DBIN=, -DOUT= and -DVERSION="
!endif
!ifndef VERSION
  !error "give -DBIN=, -DOUT= and -DVERSION="
!endif

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Purgatex"
!define MENU_DIR "$SMPROGRAMS\Purgatex"
; With SetShellVarContext all, $APPDATA is the ProgramData folder.
!define DB_PLACE "$APPDATA\Purgatex"

Name "Purgatex ${VERSION}"
OutFile "${OUT}"
InstallDir "$PROGRAMFILES64\Purgatex"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

; The database folder to copy (empty: none) and what the finish page says.
Var db_source
Var finish_text

!define MUI_WELCOMEPAGE_TEXT "This installs Purgatex ${VERSION}, which finds computer games installed on a PC and, on request, removes them: Purgatex for Windows and the console program purgatex.exe.$\r$\n$\r$\nA game database is not part of the programs: the third page takes the folder of yours, made with purgadb, and copies it where both programs find it.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY

!define MUI_PAGE_HEADER_TEXT "Game database"
!define MUI_PAGE_HEADER_SUBTEXT "Choose the folder of the game database to install."
!define MUI_DIRECTORYPAGE_TEXT_TOP "The folder must hold a game database made with purgadb: purgatex.cfg, main.ovl, verify.ovl and the files*.ovl files (and gamelist.hlp, its games list). It is copied to ${DB_PLACE}, where both programs find it, replacing the database there.$\r$\n$\r$\nLeave the field empty to install without a database."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "Database folder"
!define MUI_DIRECTORYPAGE_VARIABLE $db_source
!define MUI_DIRECTORYPAGE_VERIFYONLEAVE
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE database_page_leave
!insertmacro MUI_PAGE_DIRECTORY

!insertmacro MUI_PAGE_INSTFILES

!define MUI_FINISHPAGE_TEXT "$finish_text"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\readme.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; The files beside the programs, named once for both the install and the
; uninstall.
!macro program_files do
  !insertmacro ${do} purgatew.exe
  !insertmacro ${do} purgatex.exe
  !insertmacro ${do} wipenote.dat
  !insertmacro ${do} purgatex.hlp
  !insertmacro ${do} readme.txt
!macroend
!macro demo_files do
  !insertmacro ${do} purgatex.cfg
  !insertmacro ${do} main.ovl
  !insertmacro ${do} verify.ovl
  !insertmacro ${do} files0.ovl
  !insertmacro ${do} files1.ovl
  !insertmacro ${do} gamelist.hlp
!macroend
!macro put name
  File "${BIN}/${name}"
!macroend
!macro remove_here name
  Delete "$INSTDIR\${name}"
!macroend
!macro remove_demo name
  Delete "$INSTDIR\examples\demo\${name}"
!macroend
!macro shortcuts do
  !insertmacro ${do} "Purgatex.lnk"
  !insertmacro ${do} "Purgatex Console.lnk"
  !insertmacro ${do} "Read Me.lnk"
  !insertmacro ${do} "Uninstall Purgatex.lnk"
!macroend
!macro remove_shortcut name
  Delete "${MENU_DIR}\${name}"
!macroend

; $0: empty when $db_source holds a database, else why not.
Function check_database
  StrCpy $0 ""
  ${IfNot} ${FileExists} "$db_source\purgatex.cfg"
    StrCpy $0 "There is no game database in $db_source: purgatex.cfg is not there."
  ${ElseIfNot} ${FileExists} "$db_source\main.ovl"
    StrCpy $0 "The game database in $db_source is not whole: main.ovl is not there."
  ${ElseIfNot} ${FileExists} "$db_source\verify.ovl"
    StrCpy $0 "The game database in $db_source is not whole: verify.ovl is not there."
  ${EndIf}
FunctionEnd

; $db_source as a whole path, when the folder is there (a name of a folder
; that is not there stays as it was given, for the message).
Function make_source_whole
  ClearErrors
  GetFullPathName $R9 $db_source
  ${IfNot} ${Errors}
  ${AndIf} $R9 != ""
    StrCpy $db_source $R9
  ${EndIf}
FunctionEnd

Function .onInit
  SetShellVarContext all
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/DB=" $db_source
  ${If} ${Errors}
    StrCpy $db_source ""
  ${EndIf}
  ${If} $db_source != ""
    Call make_source_whole
    ; A silent install with a folder that holds no database installs
    ; nothing and ends with exit code 2.
    ${If} ${Silent}
      Call check_database
      ${If} $0 != ""
        SetErrorLevel 2
        Abort
      ${EndIf}
    ${EndIf}
  ${EndIf}
FunctionEnd

Function database_page_leave
  ${If} $db_source != ""
    Call make_source_whole
    Call check_database
    ${If} $0 != ""
      MessageBox MB_ICONEXCLAMATION|MB_OK "$0$\r$\n$\r$\nChoose the folder that holds purgatex.cfg, or leave the field empty."
      Abort
    ${EndIf}
  ${EndIf}
FunctionEnd

; The database's files in $R0, a folder, are removed.
Function remove_database_files
  ${If} $R0 == ""
    Return
  ${EndIf}
  Delete "$R0\purgatex.cfg"
  Delete "$R0\main.ovl"
  Delete "$R0\verify.ovl"
  Delete "$R0\files*.ovl"
  Delete "$R0\gamelist.hlp"
FunctionEnd

; Copies the database of $db_source to the machine's place. It is copied
; into a folder beside first, so that a copy cut short leaves the database
; that was there as it was.
Function install_database
  StrCpy $R1 "${DB_PLACE}"
  ${If} ${FileExists} "$R1\*.*"
    ClearErrors
    GetFullPathName $R0 $R1
    ${IfNot} ${Errors}
    ${AndIf} $R0 == $db_source
      DetailPrint "The game database is in ${DB_PLACE} already."
      Return
    ${EndIf}
  ${EndIf}
  StrCpy $R2 "${DB_PLACE}.new"
  RMDir /r $R2
  CreateDirectory $R2
  ClearErrors
  CopyFiles /SILENT "$db_source\purgatex.cfg" $R2
  CopyFiles /SILENT "$db_source\main.ovl" $R2
  CopyFiles /SILENT "$db_source\verify.ovl" $R2
  ${If} ${FileExists} "$db_source\files*.ovl"
    CopyFiles /SILENT "$db_source\files*.ovl" $R2
  ${EndIf}
  ${If} ${FileExists} "$db_source\gamelist.hlp"
    CopyFiles /SILENT "$db_source\gamelist.hlp" $R2
  ${EndIf}
  ${If} ${Errors}
  ${OrIfNot} ${FileExists} "$R2\purgatex.cfg"
    RMDir /r $R2
    MessageBox MB_ICONSTOP|MB_OK "The game database could not be copied from $db_source to ${DB_PLACE}." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  CreateDirectory $R1
  StrCpy $R0 $R1
  Call remove_database_files
  FindFirst $R3 $R4 "$R2\*.*"
  ${DoWhile} $R4 != ""
    ${If} $R4 != "."
    ${AndIf} $R4 != ".."
      Rename "$R2\$R4" "$R1\$R4"
    ${EndIf}
    FindNext $R3 $R4
  ${Loop}
  FindClose $R3
  RMDir $R2
  DetailPrint "The game database of $db_source is in ${DB_PLACE}."
FunctionEnd

Section "Purgatex"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  !insertmacro program_files put
  SetOutPath "$INSTDIR\examples\demo"
  !insertmacro demo_files put
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ${If} $db_source != ""
    Call install_database
  ${EndIf}
  ${If} ${FileExists} "${DB_PLACE}\purgatex.cfg"
    StrCpy $finish_text "Purgatex is installed, and the game database is in ${DB_PLACE}.$\r$\n$\r$\nPurgatex for Windows is in the Start menu; the Purgatex Console entry opens a command prompt for purgatex.exe."
  ${Else}
    StrCpy $finish_text "Purgatex is installed without a game database: the programs end with $\"Cannot open config file$\" until one is in ${DB_PLACE} (or in the folder the PURGATEX variable names).$\r$\n$\r$\nCopy a database made with purgadb there, or run this installer again and choose its folder. A demo database is in $INSTDIR\examples\demo."
  ${EndIf}

  ; The working folder of the entries is the install folder (SetOutPath).
  CreateDirectory "${MENU_DIR}"
  CreateShortcut "${MENU_DIR}\Purgatex.lnk" "$INSTDIR\purgatew.exe" "" "$INSTDIR\purgatew.exe" 0
  CreateShortcut "${MENU_DIR}\Purgatex Console.lnk" "$SYSDIR\cmd.exe" "/K purgatex.exe /?" "$INSTDIR\purgatex.exe" 0
  CreateShortcut "${MENU_DIR}\Read Me.lnk" "$INSTDIR\readme.txt"
  CreateShortcut "${MENU_DIR}\Uninstall Purgatex.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Purgatex"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The Purgatex developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\purgatew.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as Apps and Features reads it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Only what the installer put there is removed: a database the user added
; beside the programs keeps the folder, with it, in place, and the database
; in ProgramData stays.
Section "Uninstall"
  SetShellVarContext all
  !insertmacro program_files remove_here
  !insertmacro demo_files remove_demo
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR\examples\demo"
  RMDir "$INSTDIR\examples"
  RMDir "$INSTDIR"

  !insertmacro shortcuts remove_shortcut
  RMDir "${MENU_DIR}"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${If} ${FileExists} "${DB_PLACE}\purgatex.cfg"
    DetailPrint "The game database in ${DB_PLACE} stays."
  ${EndIf}
SectionEnd

; The uninstaller runs from a copy of itself in the temporary folder, which
; cannot remove itself: a hidden command prompt removes it (the file, then
; its folder when empty) once it has ended, trying twice. It starts in the
; temporary folder, since a process's current folder cannot be removed; its
; command holds no % (the shell would take it for one of its own).
Function un.onUninstSuccess
  SetOutPath "$TEMP"
  ExecShell "open" "$SYSDIR\cmd.exe" '/C ping -n 2 127.0.0.1 >nul & del /f /q "$EXEPATH" 2>nul & rd "$EXEDIR" 2>nul & if exist "$EXEDIR" (ping -n 5 127.0.0.1 >nul & del /f /q "$EXEPATH" 2>nul & rd "$EXEDIR" 2>nul)' SW_HIDE
FunctionEnd
