; The Windows installer: per user, without administrator rights, into the
; user's local application data. Made by tools/windows/package.sh, which
; passes VERSION, SOURCE (the ready-to-run folder), CLOSE_HELPER
; (ostrel-close.exe), ICON, OUTFILE and UNINSTALL_LIST (the Delete and
; RMDir lines of the folder's files, so that uninstalling removes exactly
; what was installed).
;
;   setup.exe                 asks nothing but shows its pages
;   setup.exe /S              silent
;   setup.exe --passive ARGS  progress only, no questions: ends a running
;                             copy, installs, then starts the program with ARGS
;   uninstall.exe [/S] [--remove-user-data]
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include StrFunc.nsh
${UnStrLoc}

!define PRODUCT "Ostrel"
!define IDENTIFIER "net.ostrel.client"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define STARTUP_APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
; How long a running copy is given to end.
!define CLOSE_TIMEOUT_MS 20000

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1036 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1036 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "FileDescription" "Installation d’${PRODUCT}"
VIAddVersionKey /LANG=1036 "LegalCopyright" "${PRODUCT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\ostrel.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Lancer ${PRODUCT}"

Var Passive
Var ProgramArgs

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipInPassiveMode
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipInPassiveMode
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "French"

; Ends every running copy of the installed program (it is asked, as
; Windows asks programs to close for an update, then waited for). Sets $0
; to 0 when none runs any more.
!macro CLOSE_RUNNING
  InitPluginsDir
  File "/oname=$PLUGINSDIR\ostrel-close.exe" "${CLOSE_HELPER}"
  ${Do}
    ExecWait '"$PLUGINSDIR\ostrel-close.exe" "$INSTDIR\ostrel.exe" ${CLOSE_TIMEOUT_MS}' $0
    ${If} $0 == 0
    ${OrIf} ${Silent}
    ${OrIf} $Passive == 1
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} est encore ouvert. Quittez-le, puis réessayez." IDRETRY +2
    ${Break}
  ${Loop}
!macroend

Function .onInit
  ; "--passive" comes first; what follows it is the program's own command line.
  ${GetParameters} $R0
  StrCpy $Passive 0
  StrCpy $ProgramArgs ""
  StrCpy $R1 $R0 9
  StrCpy $R2 $R0 1 9
  ${If} $R1 == "--passive"
  ${AndIf} $R2 == ""
    StrCpy $Passive 1
  ${ElseIf} $R1 == "--passive"
  ${AndIf} $R2 == " "
    StrCpy $Passive 1
    StrCpy $ProgramArgs $R0 "" 10
  ${EndIf}
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function SkipInPassiveMode
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

Section "Ostrel" SecProgram
  SectionIn RO
  SetShellVarContext current
  !insertmacro CLOSE_RUNNING
  ${If} $0 != 0
    DetailPrint "${PRODUCT} ne s’est pas fermé : installation abandonnée."
    SetErrorLevel 3
    Abort "${PRODUCT} ne s’est pas fermé."
  ${EndIf}

  SetOutPath "$INSTDIR"
  SetOverwrite on
  File /r "${SOURCE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\ostrel.exe" "" "$INSTDIR\ostrel.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ostrel.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $1

  ${If} $Passive == 1
    Exec '"$INSTDIR\ostrel.exe" $ProgramArgs'
  ${EndIf}
SectionEnd

; ---------------------------------------------------------------------------
; Uninstaller

Section "un.${PRODUCT}" UnSecProgram
  SectionIn RO
  SetShellVarContext current
  !insertmacro CLOSE_RUNNING
  ${If} $0 != 0
    SetErrorLevel 3
    Abort "${PRODUCT} ne s’est pas fermé."
  ${EndIf}

  ; The start-with-Windows entry, where it names this copy of the program.
  ReadRegStr $1 HKCU "${RUN_KEY}" "${PRODUCT}"
  ${UnStrLoc} $2 $1 "$INSTDIR\ostrel.exe" ">"
  ${If} $2 != ""
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
    DeleteRegValue HKCU "${STARTUP_APPROVED_KEY}" "${PRODUCT}"
  ${EndIf}
  ReadRegStr $1 HKLM "${RUN_KEY}" "${PRODUCT}"
  ${UnStrLoc} $2 $1 "$INSTDIR\ostrel.exe" ">"
  ${If} $2 != ""
    DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; Only what the installer put there: anything else in the folder stays.
  !include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.Données de l’utilisateur (messages, réglages, connexion)" UnSecUserData
  ; The web view's data folder, named after the application identifier.
  RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
SectionEnd

Function un.onInit
  ${GetParameters} $R0
  ${GetOptions} $R0 "--remove-user-data" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UnSecUserData}
  ${EndIf}
FunctionEnd
