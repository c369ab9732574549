; SPDX-License-Identifier: GPL-3.0-or-later
; The KR29 Updater installer (64-bit): the package's files into Program Files,
; a Start menu entry, an uninstaller registered with Windows. /S installs and
; uninstalls silently. Built by tools/package-windows.sh:
;   makensis -DVERSION=1.0 -DVERSION4=1.0.0.0 -DSOURCE=<unpacked package> -DOUTFILE=<installer.exe>
;            -DLISTS=<folder of install.nsh and uninstall.nsh> -DICON=<icon.ico> kr29-updater.nsi
; install.nsh and uninstall.nsh list the same files: the uninstaller removes
; exactly what was installed, and a folder only once it is empty, so a file of
; the user's in the install folder stays, and the folder with it.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include "LogicLib.nsh"

!define NAME "KR29 Updater"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KR29 Updater"
; Held by kr29-updater.exe and kr29.exe while they run (src/platform/running_mark.h):
; global, so that a program of another session or account is seen; everyone may
; open it for SYNCHRONIZE. Earlier builds held the session's own name.
!define RUNNING_MUTEX "Global\TORVALE.KR29Updater.Running"
!define RUNNING_MUTEX_OLD "TORVALE.KR29Updater.Running"

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${NAME}"
; An upgrade goes where the last install went.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ShowInstDetails show

Icon "${ICON}"
UninstallIcon "${ICON}"
ManifestSupportedOS Win10
ManifestDPIAware true
ManifestDPIAwareness "PerMonitorV2,System"
ManifestLongPathAware true

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=0 "ProductName" "${NAME}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${NAME} ${VERSION} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "TORVALE"
VIAddVersionKey /LANG=0 "LegalCopyright" "TORVALE"

; The programs' own licence, GPL-3.0-or-later, shown before anything is installed.
LicenseData "${SOURCE}\licenses\KR29-Updater-LICENSE.txt"
Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Stops with a message while the window or the command line runs: their files
; cannot be replaced or removed then. A mark that exists but cannot be opened
; (ERROR_ACCESS_DENIED, one of another account made with its default DACL)
; counts as running: only a mark that is not there means not running.
!macro StopWhileRunning UN
; $0: the mutex's name in; $0: 1 when it exists, else 0.
Function ${UN}MarkExists
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w r0) p .r1 ?e'
  Pop $2
  ${If} $1 P<> 0
    System::Call 'kernel32::CloseHandle(p r1)'
    StrCpy $0 1
  ${ElseIf} $2 = 5
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
FunctionEnd

Function ${UN}StopWhileRunning
  StrCpy $0 "${RUNNING_MUTEX}"
  Call ${UN}MarkExists
  ${If} $0 = 0
    StrCpy $0 "${RUNNING_MUTEX_OLD}"
    Call ${UN}MarkExists
  ${EndIf}
  ${If} $0 = 1
    MessageBox MB_OK|MB_ICONSTOP "${NAME} is running. Close the window and every kr29 command, then try again." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd
!macroend
!insertmacro StopWhileRunning ""
!insertmacro StopWhileRunning "un."

Function .onInit
  SetRegView 64
  Call StopWhileRunning
FunctionEnd

Function un.onInit
  SetRegView 64
  Call un.StopWhileRunning
FunctionEnd

Section "Install"
  SetShellVarContext all
  !include "${LISTS}/install.nsh"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The shortcut's working folder is the install folder, which the window
  ; never writes into: started there, it works in the user's Documents\KR29.
  SetOutPath "$INSTDIR"
  CreateDirectory "$SMPROGRAMS\${NAME}"
  CreateShortCut "$SMPROGRAMS\${NAME}\${NAME}.lnk" "$INSTDIR\kr29-updater.exe" "" "$INSTDIR\kr29-updater.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "TORVALE"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kr29-updater.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${NAME}\${NAME}.lnk"
  RMDir "$SMPROGRAMS\${NAME}"
  ; Only what the installer put there; the user's settings stay in the registry.
  !include "${LISTS}/uninstall.nsh"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
