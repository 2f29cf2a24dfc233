; The peer of the setup benchmark: an NSIS installer that does the job of our
; setup program with the same files - the folder, every file of FILES (the
; product's files and the zip component's two libraries), the registry values,
; the ".kiv" association and the Start-menu shortcut our setup writes with its
; options as they come checked - so that both are timed doing the same work.
;   makensis -DFILES=<folder> -DOUTFILE=<installer.exe> peer.nsi
; Silent as usual for NSIS: <installer.exe> /S /D=<folder>.

!ifndef FILES | OUTFILE
  !error "define FILES (the folder of files to install) and OUTFILE"
!endif

Unicode true
SetCompressor zlib
Name "KIV Quindex"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\KIV Quindex"
RequestExecutionLevel admin

Page directory
Page instfiles

!define APP_PATHS "Software\Microsoft\Windows\CurrentVersion\App Paths\KIV Quindex.exe"
!define UNINSTALL "Software\Microsoft\Windows\CurrentVersion\Uninstall\KIV Quindex"
!define EXE "$INSTDIR\KIV Quindex.exe"

Section
  SetOutPath "$INSTDIR"
  File "${FILES}/*"

  WriteRegStr HKLM "${APP_PATHS}" "" "${EXE}"
  WriteRegStr HKLM "${APP_PATHS}" "Path" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL}" "DisplayName" "KIV Quindex"
  WriteRegStr HKLM "${UNINSTALL}" "UninstallString" '"$INSTDIR\UNINSTALL.EXE"'
  WriteRegStr HKLM "SOFTWARE\KIV Quindex" "InstalledVersion" "2.0"
  WriteRegStr HKCU "SOFTWARE\KIV Quindex" "InstalledVersion" "2.0"

  WriteRegStr HKCR ".kiv" "" "KIV file"
  WriteRegStr HKCR "KIV file" "" "KIV Quindex"
  WriteRegStr HKCR "KIV file\Shell\Open\command" "" '"${EXE}" "%1"'
  WriteRegStr HKCR "KIV file\DefaultIcon" "" "${EXE},1"
  ; SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST), as our setup does after
  ; writing the association.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

  CreateShortCut "$SMPROGRAMS\KIV Quindex.lnk" "${EXE}" "" "" 0 SW_SHOWNORMAL "" "KIV Quindex"
SectionEnd
