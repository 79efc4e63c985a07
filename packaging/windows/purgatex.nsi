; The Windows installer: purgatew.exe, purgatex.exe, the data files, the
; help files and readme.txt in Program Files\Purgatex, a Start menu entry,
; and an uninstaller that takes all of it away again (files, Start menu,
; the uninstall key). The demo database goes to examples\demo, not beside
; the programs: the programs find their database beside them or in the
; directory PURGATEX names.
;
;   makensis -DBIN=<built programs and data files> -DOUT=<installer> -DVERSION=<x.y> purgatex.nsi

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

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Purgatex"
!define MENU_DIR "$SMPROGRAMS\Purgatex"

Name "Purgatex ${VERSION}"
OutFile "${OUT}"
InstallDir "$PROGRAMFILES64\Purgatex"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The files beside the programs, named once for both the install and the
; uninstall.
!macro program_files do
  !insertmacro ${do} purgatew.exe
  !insertmacro ${do} purgatex.exe
  !insertmacro ${do} wipenote.dat
  !insertmacro ${do} purgatex.hlp
  !insertmacro ${do} gamelist.hlp
  !insertmacro ${do} readme.txt
!macroend
!macro demo_files do
  !insertmacro ${do} purgatex.cfg
  !insertmacro ${do} main.ovl
  !insertmacro ${do} verify.ovl
  !insertmacro ${do} files0.ovl
  !insertmacro ${do} files1.ovl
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

Section "Purgatex"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  !insertmacro program_files put
  SetOutPath "$INSTDIR\examples\demo"
  !insertmacro demo_files put
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "${MENU_DIR}"
  CreateShortcut "${MENU_DIR}\Purgatex.lnk" "$INSTDIR\purgatew.exe" "" "$INSTDIR\purgatew.exe" 0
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
SectionEnd

; Only what the installer put there is removed: a database the user added
; beside the programs keeps the folder, with it, in place.
Section "Uninstall"
  SetShellVarContext all
  !insertmacro program_files remove_here
  !insertmacro demo_files remove_demo
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR\examples\demo"
  RMDir "$INSTDIR\examples"
  RMDir "$INSTDIR"

  Delete "${MENU_DIR}\Purgatex.lnk"
  Delete "${MENU_DIR}\Read Me.lnk"
  Delete "${MENU_DIR}\Uninstall Purgatex.lnk"
  RMDir "${MENU_DIR}"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
