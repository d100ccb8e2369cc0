; The Windows installer: a per-user install of the program into the user's own programs folder
; (%LOCALAPPDATA%\Programs), which needs no elevation, with a Start-menu shortcut and an entry in
; Add/Remove Programs. /S installs and uninstalls silently.
;
; Before it replaces or removes the program, each of the installer and the uninstaller asks a
; running copy of the installed program to close (a normal close request to its windows, so
; the page's close-requested listeners run) and waits a bounded time; if the program stays,
; nothing is changed: interactively the user may retry or cancel, silently it ends with exit
; code 3. It never ends with success while an old file of the program is still in place.
;
; Exit codes, beside NSIS's own (0 success, 1 cancelled by the user, 2 aborted on an error):
;   3  the program is still running and would not close
;   4  a newer version is installed and /ALLOWDOWNGRADE was not given (silent) or the user
;      declined to replace it
;   5  the program folder cannot be written to (read-only, or not a folder)
;
; make_package.py defines every value on the makensis command line:
;   PRODUCT_NAME VERSION VERSION_FOUR IDENTIFIER PUBLISHER PROGRAM_FILE PROGRAM_SOURCE ICON
;   HOMEPAGE COPYRIGHT OUTFILE WEBVIEW2_CLIENT WEBVIEW2_DOWNLOAD
; and, when signing is configured, SIGN_PYTHON SIGN_PACKAGER SIGN_SETTINGS

Unicode true
; The program is x64 only; a 64-bit installer also sees the real folders and registry view.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true
; A file that cannot be written ends the install with an error; it is never skipped.
AllowSkipFiles off

; Signed, the uninstaller is signed as makensis makes it, before it is packed, so the one an
; install writes carries the installer's signature; a failed signing stops makensis.
!ifdef SIGN_SETTINGS
  !uninstfinalize '"${SIGN_PYTHON}" "${SIGN_PACKAGER}" sign-uninstaller "${SIGN_SETTINGS}" "%1"' = 0
!endif

!include MUI2.nsh
!include LogicLib.nsh
!include nsDialogs.nsh
!include FileFunc.nsh
!include WordFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define UNINSTALLER "uninstall.exe"
!define INSTALL_LOG "install.log"
!define WEBVIEW2_KEY "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}"
!define EXIT_RUNNING 3
!define EXIT_DOWNGRADE 4
!define EXIT_FOLDER 5
; How long the program gets to close after the request, in steps of a quarter second.
!define CLOSE_WAIT_STEPS 40

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT_NAME} ${VERSION}"

; The installer's own icon and version block.
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
VIProductVersion "${VERSION_FOUR}"
VIFileVersion "${VERSION_FOUR}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT_NAME} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COPYRIGHT}"

Var RuntimeVersion   ; the WebView2 runtime's version, empty when it is missing
Var RemoveProfile    ; uninstaller: 1 when the user ticked removing the browsing profile
Var ProfileCheckbox

Page custom RuntimePage
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM_FILE}"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishShow
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.ProfilePage un.ProfilePageLeave
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; --- a running program -----------------------------------------------------------------------

; Sends a close request to every visible top-level window of a process whose program file is
; the installed program. Leaves the number of windows asked in $R9.
!macro CLOSE_REQUEST un
Function ${un}CloseRequest
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  StrCpy $R9 0
  StrCpy $R0 0
  ${Do}
    System::Call 'user32::FindWindowExW(p 0, p R0, p 0, p 0) p .R0'
    ${IfThen} $R0 P= 0 ${|} ${ExitDo} ${|}
    System::Call 'user32::IsWindowVisible(p R0) i .R1'
    ${If} $R1 <> 0
      System::Call 'user32::GetWindowThreadProcessId(p R0, *i .R2)'
      ; PROCESS_QUERY_LIMITED_INFORMATION
      System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i R2) p .R3'
      ${If} $R3 P<> 0
        StrCpy $R4 ""
        System::Call 'kernel32::QueryFullProcessImageNameW(p R3, i 0, w .R4, *i ${NSIS_MAX_STRLEN})'
        System::Call 'kernel32::CloseHandle(p R3)'
        ${If} $R4 == "$INSTDIR\${PROGRAM_FILE}"
          ; WM_CLOSE, posted: the program handles it as a click on the window's close button.
          System::Call 'user32::PostMessageW(p R0, i 0x10, p 0, p 0)'
          IntOp $R9 $R9 + 1
        ${EndIf}
      ${EndIf}
    ${EndIf}
  ${Loop}
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro CLOSE_REQUEST ""
!insertmacro CLOSE_REQUEST "un."

; $R8 = 1 when the installed program file can be written (no copy of it runs), else 0. A
; missing file counts as free.
!macro FILE_FREE un
Function ${un}ProgramFileFree
  Push $R0
  StrCpy $R8 1
  ${If} ${FileExists} "$INSTDIR\${PROGRAM_FILE}"
    ClearErrors
    FileOpen $R0 "$INSTDIR\${PROGRAM_FILE}" a
    ${If} ${Errors}
      StrCpy $R8 0
    ${Else}
      FileClose $R0
    ${EndIf}
  ${EndIf}
  Pop $R0
FunctionEnd
!macroend
!insertmacro FILE_FREE ""
!insertmacro FILE_FREE "un."

; Asks a running program to close and waits; when it stays, offers Retry or Cancel (silently:
; cancels). A cancel ends the run with EXIT_RUNNING and nothing changed. `what` names the step.
!macro CLOSE_RUNNING un what
Function ${un}CloseRunning
  ${Do}
    Call ${un}ProgramFileFree
    ${IfThen} $R8 = 1 ${|} ${ExitDo} ${|}
    Call ${un}CloseRequest
    DetailPrint "${PRODUCT_NAME} is running; asked its $R9 window(s) to close"
    StrCpy $R7 0
    ${DoWhile} $R7 < ${CLOSE_WAIT_STEPS}
      Sleep 250
      Call ${un}ProgramFileFree
      ${IfThen} $R8 = 1 ${|} ${ExitDo} ${|}
      IntOp $R7 $R7 + 1
    ${Loop}
    ${IfThen} $R8 = 1 ${|} ${ExitDo} ${|}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${PRODUCT_NAME} is still running and did not close when asked.$\r$\n$\r$\nClose ${PRODUCT_NAME}, then choose Retry to ${what}, or Cancel to stop here; nothing has been changed." \
      /SD IDCANCEL IDRETRY retry
    !insertmacro LOG "${un}" "${PRODUCT_NAME} is still running ($INSTDIR\${PROGRAM_FILE}); nothing changed, exit code ${EXIT_RUNNING}"
    SetErrorLevel ${EXIT_RUNNING}
    Quit
    retry:
  ${Loop}
FunctionEnd
!macroend

; A line in the run's log (%TEMP%\${IDENTIFIER}-setup.log; the program folder may not be there
; or may not be writable), beside the installer's own details.
!macro LOG un text
  DetailPrint "${text}"
  Push "${text}"
  Call ${un}WriteLog
!macroend
!macro WRITE_LOG un
Function ${un}WriteLog
  Exch $R0
  Push $R1
  ClearErrors
  FileOpen $R1 "$TEMP\${IDENTIFIER}-setup.log" a
  ${IfNot} ${Errors}
    FileSeek $R1 0 END
    FileWrite $R1 "$R0$\r$\n"
    FileClose $R1
  ${EndIf}
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro WRITE_LOG ""
!insertmacro WRITE_LOG "un."
!insertmacro CLOSE_RUNNING "" "install"
!insertmacro CLOSE_RUNNING "un." "uninstall"

; --- the WebView2 runtime --------------------------------------------------------------------

; As the program looks for it: the `pv` value of the runtime's client key, per machine in the
; 32-bit and then the 64-bit registry view, then per user; empty or 0.0.0.0 is no runtime.
Function FindRuntime
  StrCpy $RuntimeVersion ""
  SetRegView 32
  ReadRegStr $0 HKLM "${WEBVIEW2_KEY}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    SetRegView 64
    ReadRegStr $0 HKLM "${WEBVIEW2_KEY}" "pv"
  ${EndIf}
  SetRegView 64
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "${WEBVIEW2_KEY}" "pv"
  ${EndIf}
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    StrCpy $RuntimeVersion $0
  ${EndIf}
FunctionEnd

Function RuntimePage
  ${IfThen} $RuntimeVersion != "" ${|} Abort ${|}
  !insertmacro LOG "" "Showing the page about the missing WebView2 Runtime"
  !insertmacro MUI_HEADER_TEXT "Microsoft Edge WebView2 Runtime" \
    "${PRODUCT_NAME} needs the WebView2 Runtime, which is not installed."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 60u "${PRODUCT_NAME} shows its pages with the Microsoft Edge WebView2 Runtime, which is not installed for this user. ${PRODUCT_NAME} will be installed, but it can start only once the runtime is installed.$\r$\n$\r$\nMicrosoft offers the runtime on its download page:"
  Pop $0
  ${NSD_CreateLink} 0 64u 100% 12u "${WEBVIEW2_DOWNLOAD}"
  Pop $0
  ${NSD_OnClick} $0 OpenRuntimePage
  nsDialogs::Show
FunctionEnd

Function OpenRuntimePage
  Pop $0
  ExecShell "" "${WEBVIEW2_DOWNLOAD}"
FunctionEnd

; The finish page offers to start the program only when the runtime is there.
Function FinishShow
  ${If} $RuntimeVersion == ""
    SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
  ${EndIf}
FunctionEnd

; --- start -----------------------------------------------------------------------------------

Function .onInit
  SetShellVarContext current
  SetRegView 64
  ; An uninstall entry whose folder holds no install (removed by hand, or a damaged entry) is
  ; not followed: the program goes into its usual folder, and nothing is written elsewhere.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    ${IfNot} ${FileExists} "$0\${PROGRAM_FILE}"
    ${AndIfNot} ${FileExists} "$0\${UNINSTALLER}"
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
      !insertmacro LOG "" "The uninstall entry names $0, which holds no install of ${PRODUCT_NAME}; installing into $INSTDIR"
    ${EndIf}
  ${EndIf}
  ; A newer installed version is replaced only when the user agrees (interactively) or the
  ; command line says so with /ALLOWDOWNGRADE (silently).
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} "$0" "${VERSION}" $1
    ${If} $1 = 1
      ${GetParameters} $2
      ClearErrors
      ${GetOptions} $2 "/ALLOWDOWNGRADE" $3
      ${If} ${Errors}
        ${If} ${Silent}
          !insertmacro LOG "" "${PRODUCT_NAME} $0 is installed, newer than ${VERSION}; not replaced without /ALLOWDOWNGRADE, exit code ${EXIT_DOWNGRADE}"
          SetErrorLevel ${EXIT_DOWNGRADE}
          Quit
        ${EndIf}
        MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
          "${PRODUCT_NAME} $0 is installed, which is newer than this version, ${VERSION}.$\r$\n$\r$\nReplace it with the older version ${VERSION}?" \
          IDYES downgrade
        SetErrorLevel ${EXIT_DOWNGRADE}
        Quit
        downgrade:
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Call FindRuntime
  ${If} $RuntimeVersion == ""
    !insertmacro LOG "" "The Microsoft Edge WebView2 Runtime is not installed; ${PRODUCT_NAME} needs it to start (${WEBVIEW2_DOWNLOAD})"
  ${Else}
    !insertmacro LOG "" "The Microsoft Edge WebView2 Runtime $RuntimeVersion is installed"
  ${EndIf}
FunctionEnd

; --- install ---------------------------------------------------------------------------------

Section "Install"
  !insertmacro LOG "" "Installing ${PRODUCT_NAME} ${VERSION} into $INSTDIR"
  ; A program folder that is there must be a folder we can write into; else nothing changes.
  ${If} ${FileExists} "$INSTDIR"
    ${IfNot} ${FileExists} "$INSTDIR\*.*"
      StrCpy $0 "$INSTDIR is a file, not a folder"
      Goto folder_error
    ${EndIf}
    ClearErrors
    FileOpen $0 "$INSTDIR\${IDENTIFIER}.write-check" w
    ${If} ${Errors}
      StrCpy $0 "the folder $INSTDIR cannot be written to (is it read-only?)"
      Goto folder_error
    ${EndIf}
    FileClose $0
    Delete "$INSTDIR\${IDENTIFIER}.write-check"
  ${EndIf}
  Call CloseRunning

  SetOutPath "$INSTDIR"
  ; AllowSkipFiles off: a file that cannot be written aborts the install (exit code 2).
  File "/oname=${PROGRAM_FILE}" "${PROGRAM_SOURCE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ${IfNot} ${FileExists} "$INSTDIR\${UNINSTALLER}"
    StrCpy $0 "the uninstaller could not be written to $INSTDIR"
    Goto folder_error
  ${EndIf}
  CreateShortCut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\${PROGRAM_FILE}" "" \
    "$INSTDIR\${PROGRAM_FILE}" 0 SW_SHOWNORMAL "" "${PRODUCT_NAME}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM_FILE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${HOMEPAGE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; Add/Remove Programs shows the size in KiB.
  SectionGetSize 0 $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  !insertmacro LOG "" "Installed ${PRODUCT_NAME} ${VERSION}"
  Return

  folder_error:
  MessageBox MB_OK|MB_ICONSTOP "${PRODUCT_NAME} cannot be installed: $0." /SD IDOK
  !insertmacro LOG "" "Not installed: $0; exit code ${EXIT_FOLDER}"
  SetErrorLevel ${EXIT_FOLDER}
  Quit
SectionEnd

; --- uninstall -------------------------------------------------------------------------------

Function un.onInit
  SetShellVarContext current
  SetRegView 64
  StrCpy $RemoveProfile 0
FunctionEnd

; The browsing profile is the user's data: it stays unless the user ticks its removal here.
Function un.ProfilePage
  !insertmacro MUI_HEADER_TEXT "Browsing data" "Your sign-in and site data can stay for a later install."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateCheckbox} 0 0 100% 24u "Also remove ${PRODUCT_NAME}'s browsing data (sign-in, cookies and site storage) in $LOCALAPPDATA\${IDENTIFIER}"
  Pop $ProfileCheckbox
  ${NSD_SetState} $ProfileCheckbox ${BST_UNCHECKED}
  nsDialogs::Show
FunctionEnd

Function un.ProfilePageLeave
  ${NSD_GetState} $ProfileCheckbox $0
  ${If} $0 = ${BST_CHECKED}
    StrCpy $RemoveProfile 1
  ${Else}
    StrCpy $RemoveProfile 0
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.CloseRunning
  ClearErrors
  Delete "$INSTDIR\${PROGRAM_FILE}"
  ${If} ${FileExists} "$INSTDIR\${PROGRAM_FILE}"
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT_NAME} cannot be removed: $INSTDIR\${PROGRAM_FILE} cannot be deleted." /SD IDOK
    !insertmacro LOG "un." "Not uninstalled: $INSTDIR\${PROGRAM_FILE} cannot be deleted; exit code ${EXIT_FOLDER}"
    SetErrorLevel ${EXIT_FOLDER}
    Quit
  ${EndIf}
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${If} $RemoveProfile = 1
    RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
  ${EndIf}
SectionEnd
