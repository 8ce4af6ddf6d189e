; The Windows setup: tolvex-reader.exe (and tolvex.exe, the command line, when
; built) under Program Files, a Start menu entry for the window, and an
; uninstaller that Windows lists under installed programs. ARCH=win64 (the
; default): a 64-bit setup for the 64-bit build, for 64-bit Windows only.
; ARCH=win32: a 32-bit setup for the 32-bit build, under the Program Files of
; a 32-bit Windows (Program Files (x86) of a 64-bit one). scripts/package
; runs it as
;
;   makensis -DVERSION=1.0.0 "-DPRODUCT_NAME=Tolvex Reader" -DREADER_EXE=... \
;            [-DARCH=win32] [-DCLI_EXE=...] [-DREADME=...] [-DICON=...] \
;            -DOUTFILE=... tolvex.nsi
;
; Silent use: setup.exe /S [/D=C:\path] installs; uninstall.exe /S removes.

!ifndef VERSION | PRODUCT_NAME | READER_EXE | OUTFILE
  !error "VERSION, PRODUCT_NAME, READER_EXE and OUTFILE must be defined (-D...)"
!endif

!ifndef ARCH
  !define ARCH win64
!endif
!if "${ARCH}" == "win64"
  Target amd64-unicode
  !define PROGRAM_FILES "$PROGRAMFILES64"
!else if "${ARCH}" == "win32"
  Target x86-unicode
  !define PROGRAM_FILES "$PROGRAMFILES"
!else
  !error "ARCH is win64 or win32"
!endif

Unicode true
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel admin

!define PUBLISHER "The tolvex developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT_NAME}"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME}.lnk"

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "${PROGRAM_FILES}\${PRODUCT_NAME}"
; A second run of the setup offers the folder of the first.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

; The version resource of the setup itself, from the project's version.
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT_NAME} ${VERSION} Setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "Copyright 2026 ${PUBLISHER}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\tolvex-reader.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT_NAME}"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The 32-bit setup keeps the registry's 32-bit view, where a 64-bit Windows
; lists 32-bit programs.
Function .onInit
!if "${ARCH}" == "win64"
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT_NAME} needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
!endif
  ; Shortcuts for every user, as the program goes under Program Files.
  SetShellVarContext all
FunctionEnd

Function un.onInit
!if "${ARCH}" == "win64"
  SetRegView 64
!endif
  SetShellVarContext all
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "/oname=tolvex-reader.exe" "${READER_EXE}"
!ifdef CLI_EXE
  File "/oname=tolvex.exe" "${CLI_EXE}"
!endif
!ifdef README
  File "/oname=README.txt" "${README}"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\tolvex-reader.exe" "" "$INSTDIR\tolvex-reader.exe" 0 \
    SW_SHOWNORMAL "" "${PRODUCT_NAME} ${VERSION}"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\tolvex-reader.exe",0'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize 0 $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Removes exactly what the setup put there; the folder goes only when empty,
; so files of the user's own in it are kept.
Section "Uninstall"
  Delete "${SHORTCUT}"
  Delete "$INSTDIR\tolvex-reader.exe"
  Delete "$INSTDIR\tolvex.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
