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
;   /R         start the installed program when done, and also when nothing was installed
;              (see the exit codes): after a hand-off the program has already ended
;   /ARGS ...  the rest of the command line, after "/ARGS" and one space, is the installed
;              program's command line, passed on as it came, up to Windows' own limit of 32767
;              characters (it is read from the system's copy, never held in an NSIS string). The
;              program's installer hand-off quotes each argument the Windows way, so an argument
;              with spaces arrives as "a b" and the program reads it again as the one argument a b.
;
; Exit codes: 0 installed; 1 cancelled by the user; 2 NSIS's own (a damaged setup program, which
; ends before it reads its command line); 3 the program kept running or its file stayed in use,
; nothing was changed; 4 a new file could not be written or put in place, the old files are back;
; 5 as 4, but an old file could not be put back. The README lists them too.
;
; The new files are written beside the old ones (<name>.new) and swapped in only when all are
; written, the old ones moved aside (<name>.old) until every new one is in place; the Uninstall
; entry and the shortcut are written after that. A failure anywhere puts the old files back.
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
; Where the installed program's command line begins in the setup program's own (a count of
; UTF-16 characters from the start of GetCommandLineW's text), or -1 when there is none.
Var ArgsAt
; The swap: the number of the file being swapped in (FOR_EACH_FILE), and whether one failed.
Var SwapStep
Var SwapFailed

!define MUI_ICON "${ZENTIK_ICON}"
!define MUI_UNICON "${ZENTIK_ICON}"
!define MUI_ABORTWARNING
!define MUI_CUSTOMFUNCTION_ABORT UserCancelled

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

; The switches before "/ARGS", and where the text after it begins. Only the start of the command
; line passes through an NSIS string, which holds ${NSIS_MAX_STRLEN} characters: the setup
; program's path and its switches fit; the program's command line after them is left where the
; system keeps it (StartProgram).
Function ReadSwitches
  StrCpy $Passive 0
  StrCpy $Update 0
  StrCpy $Relaunch 0
  StrCpy $ArgsAt -1
  System::Call 'kernel32::GetCommandLineW() p .r0'
  System::Call 'kernel32::lstrcpynW(w .R0, p r0, i ${NSIS_MAX_STRLEN}) p'
  StrLen $R9 $R0
  ; The setup program's own path.
  Call NextWord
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
      ; $R0 now starts at the one space the hand-off puts after "/ARGS"; everything after it,
      ; as it stands, is the program's.
      StrLen $R2 $R0
      ${If} $R2 > 1
        IntOp $ArgsAt $R9 - $R2
        IntOp $ArgsAt $ArgsAt + 1
      ${EndIf}
      ${ExitDo}
    ${EndIf}
  ${Loop}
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

; Starts the installed program with the command line that followed "/ARGS " in the setup
; program's own, copied from the system's text into a buffer of its own size: a sign-in link given
; at start travels here, and its fragment is far longer than an NSIS string.
Function StartProgram
  StrCpy $R0 '"$INSTDIR\zentik.exe"'
  StrLen $R1 $R0
  StrCpy $R3 0
  ${If} $ArgsAt >= 0
    System::Call 'kernel32::GetCommandLineW() p .R2'
    IntOp $R4 $ArgsAt * 2
    IntPtrOp $R2 $R2 + $R4
    System::Call 'kernel32::lstrlenW(p R2) i .R3'
  ${EndIf}
  ; The quoted path, a space, the arguments and the closing null, in UTF-16 (zeroed memory).
  IntOp $R4 $R1 + $R3
  IntOp $R4 $R4 + 2
  IntOp $R4 $R4 * 2
  System::Alloc $R4
  Pop $R5
  System::Call 'kernel32::lstrcpyW(p R5, w R0)'
  ${If} $R3 > 0
    System::Call 'kernel32::lstrcatW(p R5, w " ")'
    System::Call 'kernel32::lstrcatW(p R5, p R2)'
  ${EndIf}
  ; STARTUPINFOW (104 bytes on x64, its size first) and PROCESS_INFORMATION (24 bytes).
  System::Alloc 104
  Pop $R6
  System::Call '*$R6(i 104)'
  System::Alloc 24
  Pop $R7
  System::Call 'kernel32::CreateProcessW(w "$INSTDIR\zentik.exe", p R5, p 0, p 0, i 0, i 0, p 0, w "$INSTDIR", p R6, p R7) i .R8 ?e'
  Pop $R9
  ${If} $R8 = 0
    DetailPrint "Cannot start $INSTDIR\zentik.exe: error $R9."
  ${Else}
    System::Call '*$R7(p .R0, p .R1)'
    System::Call 'kernel32::CloseHandle(p R0)'
    System::Call 'kernel32::CloseHandle(p R1)'
  ${EndIf}
  System::Free $R7
  System::Free $R6
  System::Free $R5
FunctionEnd

; Ends the setup program without installing, with the exit code on the stack (the header lists
; them). After a hand-off the program has already ended, so with /R the installed one, old or
; put back, is started again with its arguments: the program never just vanishes.
Function GiveUp
  Exch $0
  SetErrorLevel $0
  ${If} $Relaunch = 1
    Call StartProgram
  ${EndIf}
  Quit
FunctionEnd

Function UserCancelled
  SetErrorLevel 1
  ${If} $Relaunch = 1
    Call StartProgram
  ${EndIf}
FunctionEnd

Function .onInstSuccess
  ${If} $Relaunch = 1
    Call StartProgram
  ${EndIf}
FunctionEnd

; --- A running copy ----------------------------------------------------------------------------

; How many seconds the old program's file may stay in use before the setup program gives up
; (makensis -DZENTIK_FILE_WAIT=...; the tests' releases wait less, so that a lock that stays costs
; them less time). Tried each 100 ms.
!ifndef ZENTIK_FILE_WAIT
  !define ZENTIK_FILE_WAIT 30
!endif
!define /math FILE_WAIT_TRIES ${ZENTIK_FILE_WAIT} * 10

; Waits until no copy of the program holds its instance lock, then until no process has the old
; program file open (the process may still be ending after it let go of the lock): a file that
; may be opened for writing, shared with nobody, is one no running program is mapped from. The
; program the update hand-off started this from ends at once; a copy the user runs is waited for
; a minute, after which the basic interface asks, and the quiet and passive ones give up.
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
        Push 3
        Call ${un}GiveUp
      ${EndIf}
      ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is still running. Quit it from its tray icon, then choose Retry." /SD IDCANCEL IDRETRY`
        System::Call 'kernel32::CloseHandle(p r0)'
        Push 1
        Call ${un}GiveUp
      ${EndIf}
    ${Loop}
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
  StrCpy $2 0
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\zentik.exe"
      ${ExitDo}
    ${EndIf}
    SetFileAttributes "$INSTDIR\zentik.exe" NORMAL
    ; GENERIC_WRITE, no sharing, OPEN_EXISTING
    System::Call 'kernel32::CreateFileW(w "$INSTDIR\zentik.exe", i 0x40000000, i 0, p 0, i 3, i 0, p 0) p .r1'
    ${If} $1 P<> -1
      System::Call 'kernel32::CloseHandle(p r1)'
      ${ExitDo}
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 > ${FILE_WAIT_TRIES}
      DetailPrint "$INSTDIR\zentik.exe stays in use; nothing was changed."
      Push 3
      Call ${un}GiveUp
    ${EndIf}
    Sleep 100
  ${Loop}
FunctionEnd
!macroend
!insertmacro WAIT_FOR_RUNNING_COPY ""
!insertmacro WAIT_FOR_RUNNING_COPY "un."

; The uninstaller has nothing to start again.
Function un.GiveUp
  Exch $0
  SetErrorLevel $0
  Quit
FunctionEnd

; --- Install -----------------------------------------------------------------------------------

; The installed files, numbered in the order they are swapped in.
!macro FOR_EACH_FILE macro
  !insertmacro ${macro} 1 "zentik.exe"
!ifdef ZENTIK_WITH_LOADER
  !insertmacro ${macro} 2 "WebView2Loader.dll"
!endif
  !insertmacro ${macro} 3 "uninstall.exe"
!macroend

; What an earlier run left beside the files, unless still in use: then the files count as in use.
!macro REMOVE_LEFTOVERS index name
  Delete "$INSTDIR\${name}.new"
  Delete "$INSTDIR\${name}.old"
  ${If} ${FileExists} "$INSTDIR\${name}.new"
  ${OrIf} ${FileExists} "$INSTDIR\${name}.old"
    DetailPrint "$INSTDIR\${name}.old or .new stays in use; nothing was changed."
    Push 3
    Call GiveUp
  ${EndIf}
!macroend

; The old file moves aside to <name>.old, the new one into its place.
!macro SWAP_IN index name
  ${If} $SwapFailed = 0
    StrCpy $SwapStep ${index}
    ; Testing the error flag clears it.
    ClearErrors
    ${If} ${FileExists} "$INSTDIR\${name}"
      Rename "$INSTDIR\${name}" "$INSTDIR\${name}.old"
    ${EndIf}
    ${IfNot} ${Errors}
      Rename "$INSTDIR\${name}.new" "$INSTDIR\${name}"
      ${IfThen} ${Errors} ${|} StrCpy $SwapFailed 1 ${|}
    ${Else}
      StrCpy $SwapFailed 1
    ${EndIf}
    ${If} $SwapFailed <> 0
      DetailPrint "Cannot put the new $INSTDIR\${name} in place."
    ${EndIf}
  ${EndIf}
!macroend

; Undoes SWAP_IN for the files it reached: the old file back, or, where there was none, the new
; one removed; the new files it did not reach are removed.
!macro PUT_BACK index name
  ${If} ${index} <= $SwapStep
    ${If} ${FileExists} "$INSTDIR\${name}.old"
      Delete "$INSTDIR\${name}"
      Rename "$INSTDIR\${name}.old" "$INSTDIR\${name}"
      ${If} ${FileExists} "$INSTDIR\${name}.old"
        DetailPrint "Cannot put the old $INSTDIR\${name} back."
        StrCpy $SwapFailed 2
      ${EndIf}
    ${ElseIfNot} ${FileExists} "$INSTDIR\${name}.new"
      Delete "$INSTDIR\${name}"
    ${EndIf}
  ${EndIf}
  Delete "$INSTDIR\${name}.new"
!macroend

!macro REMOVE_OLD index name
  Delete "$INSTDIR\${name}.old"
!macroend

; The old files back, and the setup program ends with 4 (or 5 when one could not be put back).
Function PutBack
  !insertmacro FOR_EACH_FILE PUT_BACK
  ${If} $SwapFailed = 2
    Push 5
  ${Else}
    Push 4
  ${EndIf}
  ${IfNot} ${Silent}
  ${AndIf} $Passive = 0
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} could not be updated: a file in $INSTDIR could not be replaced. The installed version stays."
  ${EndIf}
  Call GiveUp
FunctionEnd

; Writes every new file beside the old ones; nothing installed is touched yet.
Function WriteNewFiles
  StrCpy $SwapStep 0
  StrCpy $SwapFailed 0
  !insertmacro FOR_EACH_FILE REMOVE_LEFTOVERS
  ; A file that cannot be written sets the error flag instead of asking.
  SetOverwrite try
  ClearErrors
  File "/oname=zentik.exe.new" "${ZENTIK_STAGE}\zentik.exe"
!ifdef ZENTIK_WITH_LOADER
  File "/oname=WebView2Loader.dll.new" "${ZENTIK_STAGE}\WebView2Loader.dll"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe.new"
  ${If} ${Errors}
    DetailPrint "Cannot write the new files into $INSTDIR."
    Call PutBack
  ${EndIf}
FunctionEnd

Function SwapIn
  !insertmacro FOR_EACH_FILE SWAP_IN
  ${If} $SwapFailed <> 0
    Call PutBack
  ${EndIf}
  ; The old files stay beside until the next run or the uninstaller if a process still has them.
  !insertmacro FOR_EACH_FILE REMOVE_OLD
FunctionEnd

Section "${PRODUCT}"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  Call WaitForRunningCopy
  Call WriteNewFiles
  Call SwapIn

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

; NSIS ends the section early only when its own data fails (a damaged setup program, a disk that
; fills up midway through a file): the old files are put back all the same.
Function .onInstFailed
  Call PutBack
FunctionEnd

; --- Uninstall ---------------------------------------------------------------------------------

; The program's files, and what a run left beside them.
!macro REMOVE_UNINSTALLED index name
  Delete "$INSTDIR\${name}"
  Delete "$INSTDIR\${name}.new"
  Delete "$INSTDIR\${name}.old"
!macroend

Section "un.${PRODUCT}" SectionProgram
  SectionIn RO
  SetShellVarContext current
  Call un.WaitForRunningCopy

  !insertmacro FOR_EACH_FILE REMOVE_UNINSTALLED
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
