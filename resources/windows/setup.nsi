; The Zentik setup program (NSIS): installs for the current user, without elevation, into
; %LOCALAPPDATA%\Programs\Zentik, with a Start-menu shortcut and an Uninstall entry of the user's.
; cmake/ZentikSetupProgram.cmake builds it with makensis, which is given:
;   ZENTIK_VERSION          the version, as the program reports it ("0.1.1")
;   ZENTIK_VERSION_NUMBERS  the same as four numbers for the version block ("0.1.1.0")
;   ZENTIK_STAGE            the folder with zentik.exe (and WebView2Loader.dll when there is one)
;   ZENTIK_ICON             the application icon
;   ZENTIK_OUTFILE          the setup program to write
;   ZENTIK_WITH_LOADER      defined when the stage holds WebView2Loader.dll
;   ZENTIK_COMPRESSOR       lzma (releases) or zlib (quicker, for tests)
; and, when zentik-release builds it again for a signed release:
;   ZENTIK_SIGN             the command that signs the program file named after it in place
;
; Command line, besides NSIS's own /S (quiet: no window at all) and /D=<folder> (last):
;   (none)     the basic interface: welcome, folder, progress, finish with "Run Zentik"
;   /P         passive: the progress window only, no questions; it closes by itself
;   /UPDATE    an update of the existing install: no questions; the files are replaced in the
;              folder the install is in; a Start-menu shortcut the user removed stays removed, and
;              the program's registry entries (link scheme, start at login) are left as they are
;   /R         start the installed program when done
;   /ARGS ...  the rest of the command line, after "/ARGS" and one space, is the installed
;              program's command line, passed on as it came. The program's installer hand-off
;              quotes each argument the Windows way, so an argument with spaces arrives as
;              "a b" and the program reads it again as the one argument a b. A command line
;              longer than NSIS holds (1024 characters) starts the program without arguments.
; The uninstaller takes /S as well, and /REMOVEDATA to remove the user's data too (the web view's
; profile and the window-state file); its window offers the same as a tick box.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID ${ZENTIK_COMPRESSOR}
ManifestDPIAware true

!define PRODUCT "Zentik"
!define IDENTIFIER "com.zentik.desktop"
!define PUBLISHER "zentik"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVAL_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
; The program's instance lock (desktop/single_instance_win32.cpp): held while a copy runs.
!define INSTANCE_MUTEX "${IDENTIFIER}-sim"

Name "${PRODUCT}"
OutFile "${ZENTIK_OUTFILE}"
!ifdef ZENTIK_SIGN
  ; The uninstaller is signed before it is packed, the setup program once it is written.
  !uninstfinalize '${ZENTIK_SIGN} "%1"' = 0
  !finalize '${ZENTIK_SIGN} "%1"' = 0
!endif
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An existing install is updated where it is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${ZENTIK_VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${ZENTIK_VERSION_NUMBERS}"
VIFileVersion "${ZENTIK_VERSION_NUMBERS}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${ZENTIK_VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${ZENTIK_VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

Var Passive
Var Update
Var Relaunch
Var ProgramArgs

!define MUI_ICON "${ZENTIK_ICON}"
!define MUI_UNICON "${ZENTIK_ICON}"
!define MUI_ABORTWARNING

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipQuestions
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipQuestions
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipFinish
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Run ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; --- The command line ---------------------------------------------------------------------------

; Splits off the first word of $R0 into $R1 (a word in double quotes loses them); $R0 keeps the
; rest, starting at the space after the word.
Function NextWord
  StrCpy $R1 ""
  StrCpy $R2 0
  StrCpy $R3 " "
  StrCpy $R4 $R0 1
  ${If} $R4 == '"'
    StrCpy $R3 '"'
    StrCpy $R0 $R0 "" 1
  ${EndIf}
  ${Do}
    StrCpy $R4 $R0 1 $R2
    ${IfThen} $R4 == "" ${|} ${ExitDo} ${|}
    ${IfThen} $R4 == $R3 ${|} ${ExitDo} ${|}
    IntOp $R2 $R2 + 1
  ${Loop}
  StrCpy $R1 $R0 $R2
  ${If} $R3 == '"'
  ${AndIf} $R4 == '"'
    IntOp $R2 $R2 + 1
  ${EndIf}
  StrCpy $R0 $R0 "" $R2
FunctionEnd

; The switches before "/ARGS"; the text after it is the program's command line.
Function ReadSwitches
  StrCpy $Passive 0
  StrCpy $Update 0
  StrCpy $Relaunch 0
  StrCpy $ProgramArgs ""
  ${GetParameters} $R0
  ${Do}
    ; Spaces between words.
    ${Do}
      StrCpy $R4 $R0 1
      ${IfThen} $R4 != " " ${|} ${ExitDo} ${|}
      StrCpy $R0 $R0 "" 1
    ${Loop}
    ${IfThen} $R0 == "" ${|} ${ExitDo} ${|}
    Call NextWord
    ${If} $R1 == "/P"
      StrCpy $Passive 1
    ${ElseIf} $R1 == "/UPDATE"
      StrCpy $Update 1
    ${ElseIf} $R1 == "/R"
      StrCpy $Relaunch 1
    ${ElseIf} $R1 == "/ARGS"
      ; The one space the hand-off puts after "/ARGS"; everything after it, as it stands.
      StrCpy $ProgramArgs $R0 "" 1
      ${ExitDo}
    ${EndIf}
  ${Loop}
  ; NSIS holds at most ${NSIS_MAX_STRLEN} characters in a variable. A longer command line was cut
  ; short, and the program is then started with no arguments rather than with a broken one.
  System::Call 'kernel32::GetCommandLineW() p .r0'
  System::Call 'kernel32::lstrlenW(p r0) i .r1'
  ${If} $1 >= ${NSIS_MAX_STRLEN}
    StrCpy $ProgramArgs ""
  ${EndIf}
FunctionEnd

Function .onInit
  Call ReadSwitches
  ${If} $Passive = 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function SkipQuestions
  ${If} $Passive = 1
  ${OrIf} $Update = 1
    Abort
  ${EndIf}
FunctionEnd

; With /R the program is started when the window closes; there is nothing left to ask.
Function SkipFinish
  ${If} $Passive = 1
  ${OrIf} $Relaunch = 1
    Abort
  ${EndIf}
FunctionEnd

Function StartProgram
  SetOutPath "$INSTDIR"
  ${If} $ProgramArgs == ""
    Exec '"$INSTDIR\zentik.exe"'
  ${Else}
    Exec '"$INSTDIR\zentik.exe" $ProgramArgs'
  ${EndIf}
FunctionEnd

Function .onInstSuccess
  ${If} $Relaunch = 1
    Call StartProgram
  ${EndIf}
FunctionEnd

; --- A running copy ----------------------------------------------------------------------------

; Waits until no copy of the program holds its instance lock, then until the old program file
; can be removed (the process may still be ending after it let go of the lock). The program the
; update hand-off started this from ends at once; a copy the user runs is waited for a minute,
; after which the basic interface asks, and the quiet and passive ones give up.
!macro WAIT_FOR_RUNNING_COPY un
Function ${un}WaitForRunningCopy
  ; SYNCHRONIZE
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p .r0'
  ${If} $0 P<> 0
    DetailPrint "Waiting for ${PRODUCT} to end..."
    ${Do}
      System::Call 'kernel32::WaitForSingleObject(p r0, i 60000) i .r1'
      ; WAIT_OBJECT_0, or WAIT_ABANDONED when the copy ended without letting go.
      ${If} $1 = 0
      ${OrIf} $1 = 0x80
        System::Call 'kernel32::ReleaseMutex(p r0)'
        ${ExitDo}
      ${EndIf}
      ${If} ${Silent}
      ${OrIf} $Passive = 1
        System::Call 'kernel32::CloseHandle(p r0)'
        DetailPrint "${PRODUCT} is still running; nothing was changed."
        SetErrorLevel 3
        Quit
      ${EndIf}
      ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is still running. Quit it from its tray icon, then choose Retry." /SD IDCANCEL IDRETRY`
        System::Call 'kernel32::CloseHandle(p r0)'
        Abort
      ${EndIf}
    ${Loop}
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
  StrCpy $2 0
  ${Do}
    ClearErrors
    Delete "$INSTDIR\zentik.exe"
    ${IfNot} ${Errors}
    ${AndIfNot} ${FileExists} "$INSTDIR\zentik.exe"
      ${ExitDo}
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 > 300
      DetailPrint "Cannot replace $INSTDIR\zentik.exe; nothing was changed."
      SetErrorLevel 3
      Quit
    ${EndIf}
    Sleep 100
  ${Loop}
FunctionEnd
!macroend
!insertmacro WAIT_FOR_RUNNING_COPY ""
!insertmacro WAIT_FOR_RUNNING_COPY "un."

; --- Install -----------------------------------------------------------------------------------

Section "${PRODUCT}"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  Call WaitForRunningCopy

  SetOverwrite on
  File "${ZENTIK_STAGE}\zentik.exe"
!ifdef ZENTIK_WITH_LOADER
  File "${ZENTIK_STAGE}\WebView2Loader.dll"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ${If} $Update = 0
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\zentik.exe" "" "$INSTDIR\zentik.exe" 0
  ${EndIf}

  ; The Uninstall entry is the setup program's own record: an update brings its version and size
  ; up to date.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${ZENTIK_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zentik.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; --- Uninstall ---------------------------------------------------------------------------------

Section "un.${PRODUCT}" SectionProgram
  SectionIn RO
  SetShellVarContext current
  Call un.WaitForRunningCopy

  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; What the program itself registered: its link scheme, and its start at login (per user, and
  ; machine-wide where this user may remove it; a machine-wide one needs an elevated uninstall).
  DeleteRegKey HKCU "Software\Classes\${IDENTIFIER}"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegValue HKCU "${APPROVAL_KEY}" "${PRODUCT}"
  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
  DeleteRegValue HKLM "${APPROVAL_KEY}" "${PRODUCT}"

  ; An update kept for the next start has no program left to install it.
  RMDir /r "$LOCALAPPDATA\${IDENTIFIER}\update"
  RMDir "$LOCALAPPDATA\${IDENTIFIER}"
SectionEnd

; The web view's profile (the sign-in among it) and the window-state file: kept unless asked.
Section /o "un.Your data: sign-in and window position" SectionUserData
  SetShellVarContext current
  RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
  Delete "$APPDATA\${IDENTIFIER}\.window-state.json"
  RMDir "$APPDATA\${IDENTIFIER}"
SectionEnd

Function un.onInit
  StrCpy $Passive 0
  ${un.GetParameters} $R0
  ClearErrors
  ${un.GetOptions} $R0 "/REMOVEDATA" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SectionUserData}
  ${EndIf}
FunctionEnd
