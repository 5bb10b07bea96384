; The Windows installer, made by packaging/windows/paket with Debian's makensis. The files come
; from the staging folder as lists made by the script (dateien.nsh installs, entfernen.nsh
; removes exactly those), so the uninstaller removes what was installed and nothing else.
; A 64-bit installer: the programs are 64-bit, and a 32-bit stub would need a 32-bit Windows layer.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define NAME "Tolven"
Name "${NAME} ${VERSION}"
OutFile "${AUSGABE}"
InstallDir "$PROGRAMFILES64\${NAME}"
InstallDirRegKey HKLM "Software\${NAME}" "InstallDir"

!include "MUI2.nsh"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"
!insertmacro MUI_LANGUAGE "English"

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${NAME}"

Section "Tolven"
  SetOutPath "$INSTDIR"
  !include "${LISTEN}\dateien.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"
!ifdef FENSTER
  ; The window program in every user's Start menu, with the icon of its executable.
  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\${NAME}"
  CreateShortCut "$SMPROGRAMS\${NAME}\${NAME}.lnk" "$INSTDIR\dovoderu.exe" "" "$INSTDIR\dovoderu.exe" 0
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" '"$INSTDIR\dovoderu.exe",0'
!endif
  WriteRegStr HKLM "Software\${NAME}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "${NAME} ${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "Tolven-Team"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
!ifdef FENSTER
  SetShellVarContext all
  Delete "$SMPROGRAMS\${NAME}\${NAME}.lnk"
  RMDir "$SMPROGRAMS\${NAME}"
!endif
  !include "${LISTEN}\entfernen.nsh"
  Delete "$INSTDIR\uninstall.exe"
  ; Only folders left empty go; anything the user put there stays.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINST_KEY}"
  DeleteRegKey HKLM "Software\${NAME}"
SectionEnd
