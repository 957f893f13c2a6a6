@ECHO OFF
REM Screens a word against the example lists and says what keblo found.
REM Run it in its folder:  CHECK word
IF "%1"=="" GOTO USAGE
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
:END
