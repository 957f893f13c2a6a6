@ECHO OFF
REM Screens a word against the example lists and says what keblo found.
REM Run it in its folder, with KEBLO.COM on the PATH:  CHECK word
REM DOS hands a batch file no word with blanks in it: CHECK "two words"
REM arrives as two words. It is refused here, with keblo's status 2 for a
REM wrong call, rather than screened as the first of them.
IF "%1"=="" GOTO USAGE
IF NOT "%2"=="" GOTO USAGE
KEBLO EXAMPLES\TCAN EXAMPLES\PWDCAN %1
IF ERRORLEVEL 255 GOTO NOSTART
IF ERRORLEVEL 2 GOTO FAILED
IF ERRORLEVEL 1 GOTO REFUSED
ECHO %1: not refused (status 0)
GOTO END
:REFUSED
ECHO %1: refused (status 1)
GOTO END
:FAILED
ECHO %1: screening failed (status 2)
GOTO END
:NOSTART
ECHO %1: keblo could not start (status 255)
GOTO END
:USAGE
ECHO Usage: CHECK word
ECHO (one word without blanks: DOS cannot hand a batch file more)
REM KEBLO called wrongly ends with status 2; its own usage is not shown.
KEBLO > NUL
:END
