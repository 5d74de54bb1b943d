; The installer of Ostrel Desktop for Windows, built by NSIS from the
; programs of the Windows build (packaging/windows/CMakeLists.txt passes
; VERSION, BIN_DIR, ICON and OUT_FILE).
;
; It installs the programs under Program Files with a Start-menu entry and an
; uninstaller, starts the program at log-on for the user who installs it (a
; choice on the components page, on by default and with /S), and puts the
; settings file under %APPDATA%\Ostrel unless the user has one already. The
; uninstaller removes everything but the user's settings.
; A 64-bit installer, like the programs it carries.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define APP_NAME "Ostrel Desktop"
!define APP_EXE "ostrel-desktop.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\OstrelDesktop"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${APP_NAME} ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${APP_NAME}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
Icon "${ICON}"
UninstallIcon "${ICON}"
ShowInstDetails show
ShowUninstDetails show

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; A running copy holds its files: it is ended first (Quit in its tray would
; do the same).
!macro StopRunning
  nsExec::Exec 'taskkill /F /IM ${APP_EXE}'
  Pop $0
!macroend

Section "${APP_NAME}" SecMain
  SectionIn RO
  !insertmacro StopRunning
  SetOutPath "$INSTDIR"
  File "${BIN_DIR}\ostrel-desktop.exe"
  File "${BIN_DIR}\ostrel-nfc.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\${APP_NAME}"
  CreateShortcut "$SMPROGRAMS\${APP_NAME}\${APP_NAME}.lnk" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0
  CreateShortcut "$SMPROGRAMS\${APP_NAME}\Uninstall ${APP_NAME}.lnk" "$INSTDIR\uninstall.exe"

  ; The settings of the user who installs, unless there are some already.
  SetShellVarContext current
  CreateDirectory "$APPDATA\Ostrel"
  IfFileExists "$APPDATA\Ostrel\settings.yaml" settings_done
    FileOpen $0 "$APPDATA\Ostrel\settings.yaml" w
    FileWrite $0 "app:$\r$\n"
    FileWrite $0 "  console: {host: 127.0.0.1, port: 3012}$\r$\n"
    FileWrite $0 "plugins:$\r$\n"
    FileWrite $0 "  - name: Pavix$\r$\n"
    FileWrite $0 "    enabled: true$\r$\n"
    FileWrite $0 "    config: {port: 3011}$\r$\n"
    FileWrite $0 "  - name: Telemetry$\r$\n"
    FileWrite $0 "    enabled: false$\r$\n"
    FileClose $0
  settings_done:

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${APP_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Start at log-on" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "${APP_NAME}" '"$INSTDIR\${APP_EXE}"'
SectionEnd

Section "Uninstall"
  !insertmacro StopRunning
  DeleteRegValue HKCU "${RUN_KEY}" "${APP_NAME}"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${APP_NAME}\${APP_NAME}.lnk"
  Delete "$SMPROGRAMS\${APP_NAME}\Uninstall ${APP_NAME}.lnk"
  RMDir "$SMPROGRAMS\${APP_NAME}"
  Delete "$INSTDIR\ostrel-desktop.exe"
  Delete "$INSTDIR\ostrel-nfc.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The user's settings in %APPDATA%\Ostrel stay.
SectionEnd
