@ECHO OFF
REM Screens a word against the example lists and says what keblo found.
REM Run it in its folder:  CHECK word   or, with blanks:  CHECK "two words"
REM The word is held in a variable and shown through delayed expansion, so
REM that cmd takes none of its characters (& | < > ^) for its own.
SETLOCAL DISABLEDELAYEDEXPANSION
SET "WORD=%~1"
IF "%~1"=="" GOTO USAGE
IF NOT "%~2"=="" GOTO USAGE
KEBLO EXAMPLES\TCAN EXAMPLES\PWDCAN "%~1"
SET STATUS=%ERRORLEVEL%
SETLOCAL ENABLEDELAYEDEXPANSION
IF %STATUS%==0 GOTO PASSED
IF %STATUS%==1 GOTO REFUSED
IF %STATUS%==2 GOTO FAILED
ECHO !WORD!: keblo could not start (status %STATUS%)
EXIT /B %STATUS%
:PASSED
ECHO !WORD!: not refused (status 0)
EXIT /B 0
:REFUSED
ECHO !WORD!: refused (status 1)
EXIT /B 1
:FAILED
ECHO !WORD!: screening failed (status 2)
EXIT /B 2
:USAGE
ECHO Usage: CHECK word
ECHO A word with blanks goes in quotes: CHECK "two words"
EXIT /B 2
