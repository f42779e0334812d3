; The Windows installer: per user, without administrator rights, into the
; user's local application data. Made by tools/windows/make-installer.sh,
; which passes VERSION, SOURCE (the ready-to-run folder), CLOSE_HELPER
; (ostrel-close.exe), ICON, OUTFILE, UNINSTALL_LIST (the Delete and RMDir
; lines of the folder's files, for a folder that is not the installation's
; own) and WEBVIEW2_MIN_VERSION (the oldest WebView2 runtime the program
; starts with).
;
;   setup.exe                 asks nothing but shows its pages
;   setup.exe /S              silent
;   setup.exe --passive ARGS  progress only, no questions: ends a running
;                             copy, installs, then starts the program with ARGS
;   uninstall.exe [/S] [--remove-user-data]
;
; Without a WebView2 runtime the program cannot start. The installer looks
; for the runtime's registration only to fill its last page: without one,
; that page says so, with where to get it, and offers no start. A passive
; install follows an update, asked for by the program that has just run on
; this machine: it starts the program again in any case, since the program
; finds its runtime in places the registration does not show (other
; channels, a folder given by policy or by the environment). A silent
; install never starts the program.
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include StrFunc.nsh
!include WordFunc.nsh
${UnStrLoc}

!define PRODUCT "Ostrel"
!define IDENTIFIER "net.ostrel.client"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define STARTUP_APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
; How long a running copy is given to end.
!define CLOSE_TIMEOUT_MS 20000
; The Evergreen WebView2 runtime's registration (Microsoft's "pv" value of
; its client key: per machine under WOW6432Node on 64-bit Windows, per user
; under HKCU).
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
; Written into the folder the first installation made: uninstalling
; removes that folder whole, with what earlier versions put there.
!define OWN_FOLDER_MARK "installation.ini"

Name "${PRODUCT}"
; French elides "de" before a vowel, which NSIS's French texts do not.
Caption "Installation d'${PRODUCT}"
UninstallCaption "Désinstallation d'${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow
; Space needed or free means nothing for an uninstall.
SpaceTexts none

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1036 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1036 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "FileDescription" "Installation d'${PRODUCT}"
VIAddVersionKey /LANG=1036 "LegalCopyright" "${PRODUCT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_ABORTWARNING_TEXT "Êtes-vous sûr de vouloir quitter l'installation d'${PRODUCT} ?"

Var Passive
Var ProgramArgs
Var RuntimeReady  ; 1 when a WebView2 runtime the program starts with is there
Var FinishText

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipInPassiveMode
!define MUI_WELCOMEPAGE_TITLE "Bienvenue dans l'installation d'${PRODUCT}"
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_HEADER_SUBTEXT "Veuillez patienter pendant l'installation d'${PRODUCT}."
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE FinishPre
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishShow
!define MUI_FINISHPAGE_TITLE "Fin de l'installation d'${PRODUCT}"
!define MUI_FINISHPAGE_TEXT "$FinishText"
!define MUI_FINISHPAGE_RUN "$INSTDIR\ostrel.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Lancer ${PRODUCT}"
!define MUI_FINISHPAGE_LINK "${WEBVIEW2_DOWNLOAD}"
!define MUI_FINISHPAGE_LINK_LOCATION "${WEBVIEW2_DOWNLOAD}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_PAGE_HEADER_SUBTEXT "Cochez ce que vous souhaitez désinstaller."
!insertmacro MUI_UNPAGE_COMPONENTS
!define MUI_PAGE_HEADER_SUBTEXT "Veuillez patienter pendant la désinstallation d'${PRODUCT}."
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "French"

; Ends every running copy of the installed program (it is asked, as
; Windows asks programs to close for an update, then waited for). Sets $0
; to 0 when none runs any more. The progress page says what happens, not
; the helper's command line.
!macro CLOSE_RUNNING
  SetDetailsPrint textonly
  DetailPrint "Fermeture d'${PRODUCT}…"
  SetDetailsPrint none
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
  SetDetailsPrint both
!macroend

; Sets $RuntimeReady to 1 when the registration at ROOT\KEY names a
; WebView2 runtime of WEBVIEW2_MIN_VERSION or later. An empty version or
; 0.0.0.0 means none is installed there.
!macro RUNTIME_AT ROOT KEY
  ReadRegStr $0 ${ROOT} "${KEY}" "pv"
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    ${VersionCompare} $0 "${WEBVIEW2_MIN_VERSION}" $1
    ${If} $1 != 2
      StrCpy $RuntimeReady 1
    ${EndIf}
  ${EndIf}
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

Function FinishPre
  Call SkipInPassiveMode
  StrCpy $RuntimeReady 0
  !insertmacro RUNTIME_AT HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}"
  !insertmacro RUNTIME_AT HKLM "SOFTWARE\${WEBVIEW2_CLIENT}"
  !insertmacro RUNTIME_AT HKCU "Software\${WEBVIEW2_CLIENT}"
  ${If} $RuntimeReady == 1
    StrCpy $FinishText "${PRODUCT} a été installé sur votre ordinateur.$\r$\n$\r$\nCliquez sur Fermer pour quitter le programme d'installation."
  ${Else}
    StrCpy $FinishText "${PRODUCT} a été installé, mais il ne peut pas démarrer : il lui faut le runtime Microsoft Edge WebView2, version ${WEBVIEW2_MIN_VERSION} ou plus récente, que cet ordinateur n'a pas.$\r$\n$\r$\nInstallez-le depuis l'adresse ci-dessous, puis lancez ${PRODUCT} depuis le menu Démarrer."
  ${EndIf}
FunctionEnd

; Without the runtime, nothing to start: no "Lancer Ostrel"; the address
; of the runtime instead, and the text takes the box's room, down to it
; (195 × 120 dialog units).
Function FinishShow
  ${If} $RuntimeReady == 1
    ShowWindow $mui.FinishPage.Link ${SW_HIDE}
  ${Else}
    SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
    System::Call "*(i 0, i 0, i 195, i 120) p .r1"
    System::Call "user32::MapDialogRect(p $mui.FinishPage, p r1)"
    System::Call "*$1(i, i, i .r2, i .r3)"
    System::Free $1
    System::Call "user32::SetWindowPos(p $mui.FinishPage.Text, p 0, i 0, i 0, i r2, i r3, i 6)"
  ${EndIf}
FunctionEnd

Section "Ostrel" SecProgram
  SectionIn RO
  SetShellVarContext current
  !insertmacro CLOSE_RUNNING
  ${If} $0 != 0
    DetailPrint "${PRODUCT} ne s'est pas fermé : installation abandonnée."
    SetErrorLevel 3
    Abort "${PRODUCT} ne s'est pas fermé."
  ${EndIf}

  ; The folder is the installation's own only when the first installation
  ; makes it, and then stays so (it holds the mark). A folder that was
  ; there before, even empty, is the user's: what they put there is theirs.
  ${DirState} "$INSTDIR" $1
  ${If} $1 == -1
  ${OrIf} ${FileExists} "$INSTDIR\${OWN_FOLDER_MARK}"
    StrCpy $1 own
  ${EndIf}
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File /r "${SOURCE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} $1 == own
    WriteINIStr "$INSTDIR\${OWN_FOLDER_MARK}" "${PRODUCT}" "RemoveWholeFolder" "1"
  ${EndIf}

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
    ; An update: start at login, when it is on, starts the updated program
    ; (the entry may name the copy that was updated from, moved or unzipped
    ; elsewhere).
    ReadRegStr $1 HKCU "${RUN_KEY}" "${PRODUCT}"
    ${If} $1 != ""
      WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\ostrel.exe" --minimized'
    ${EndIf}
    ; The program that asked for the update ran here a moment ago: it
    ; starts again, whatever the runtime's registration says.
    SetDetailsPrint none
    Exec '"$INSTDIR\ostrel.exe" $ProgramArgs'
    SetDetailsPrint both
  ${EndIf}
SectionEnd

; ---------------------------------------------------------------------------
; Uninstaller

; Removes the folder $R9 and everything in it, never through a link: a
; link inside (junction, symbolic link) goes, what it leads to stays.
Function un.RemoveTree
  Exch $R9
  Push $R8
  Push $R7
  Push $R6
  FindFirst $R8 $R7 "$R9\*.*"
  ${DoWhile} $R7 != ""
    ${If} $R7 != "."
    ${AndIf} $R7 != ".."
      ${GetFileAttributes} "$R9\$R7" "REPARSE_POINT" $R6
      ${If} $R6 == 1
        RMDir "$R9\$R7"
        Delete "$R9\$R7"
      ${Else}
        ${GetFileAttributes} "$R9\$R7" "DIRECTORY" $R6
        ${If} $R6 == 1
          Push "$R9\$R7"
          Call un.RemoveTree
        ${Else}
          Delete "$R9\$R7"
        ${EndIf}
      ${EndIf}
    ${EndIf}
    FindNext $R8 $R7
  ${Loop}
  FindClose $R8
  RMDir "$R9"
  Pop $R6
  Pop $R7
  Pop $R8
  Pop $R9
FunctionEnd

Section "un.${PRODUCT}" UnSecProgram
  SectionIn RO
  SetShellVarContext current
  !insertmacro CLOSE_RUNNING
  ${If} $0 != 0
    SetErrorLevel 3
    Abort "${PRODUCT} ne s'est pas fermé."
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
  ReadINIStr $1 "$INSTDIR\${OWN_FOLDER_MARK}" "${PRODUCT}" "RemoveWholeFolder"
  StrLen $2 "$INSTDIR"
  ${If} $1 == 1
  ${AndIf} $2 > 3
    ; The installation's own folder, with what any version put there.
    Push "$INSTDIR"
    Call un.RemoveTree
  ${Else}
    ; A folder the user chose: only what this version installed.
    !include "${UNINSTALL_LIST}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.Vos données" UnSecUserData
  ; The web view's data folder, named after the application identifier.
  RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecProgram} "Le programme, son raccourci dans le menu Démarrer et son lancement au démarrage de Windows."
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecUserData} "Ce qu'${PRODUCT} garde sur cet ordinateur : la connexion, les réglages, les clés de chiffrement et les codes de sécurité vérifiés. Il faudra se reconnecter ; les messages restent sur le serveur."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

Function un.onInit
  ${GetParameters} $R0
  ${GetOptions} $R0 "--remove-user-data" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UnSecUserData}
  ${EndIf}
FunctionEnd
