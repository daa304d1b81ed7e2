; The Windows installer of phpegen, made by scripts/windows-package.sh with Debian's NSIS:
;   makensis -DVERSION=1.0.0 -DSTAGE=<folder> -DFILE_LIST=<list.nsh> -DOUTFILE=<setup.exe> \
;            phpegen.nsi
; FILE_LIST is the uninstaller's part written from STAGE: a Delete for each file, then an RMDir
; for each folder, deepest first.
; STAGE holds bin\ (phpegen.exe, the Qt and MinGW DLLs, Qt's plugins) and share\phpegen\ (the
; manual, its pictures, the example templates, the licences); the installer copies it into
; Program Files\phpegen, adds a Start-menu entry and an uninstaller. /S installs silently.

; A 64-bit installer (Debian's NSIS has the amd64 stubs): the program is 64-bit too.
Target amd64-unicode
!include "MUI2.nsh"
!include "x64.nsh"

!ifndef VERSION
  !error "VERSION is not defined: makensis -DVERSION=..."
!endif
!ifndef STAGE
  !error "STAGE is not defined: makensis -DSTAGE=<the program's folder>"
!endif
!ifndef FILE_LIST
  !error "FILE_LIST is not defined: makensis -DFILE_LIST=<the uninstaller's list of files>"
!endif
!ifndef OUTFILE
  !define OUTFILE "phpegen-${VERSION}-setup.exe"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\phpegen"

Name "phpegen ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\phpegen"
InstallDirRegKey HKLM "Software\phpegen" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
BrandingText "phpegen ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "phpegen"
VIAddVersionKey "FileDescription" "phpegen installer: pe-pH grid inputs for PHREEQC"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "phpegen authors"

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\bin\phpegen.exe"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "phpegen needs 64-bit Windows."
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "phpegen" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "Software\phpegen" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "phpegen ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "phpegen"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\bin\phpegen.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ; The Start-menu entry, for every user.
  SetShellVarContext all
  CreateShortCut "$SMPROGRAMS\phpegen.lnk" "$INSTDIR\bin\phpegen.exe" "" \
    "$INSTDIR\bin\phpegen.exe" 0 SW_SHOWNORMAL "" "pe-pH grid inputs for PHREEQC"
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\phpegen.lnk"
  ; Only the files the installer put there, then the folders left empty: a folder chosen for the
  ; program may hold other files.
  !include "${FILE_LIST}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\phpegen"
SectionEnd
