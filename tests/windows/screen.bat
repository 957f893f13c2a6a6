@ECHO OFF
REM Calls KEBLO.EXE as a user's batch file would and records, for each case,
REM the branch that IF ERRORLEVEL took. Run in a folder with KEBLO.EXE and
REM the lists; writes RESULTS.TXT and the captured texts. Nothing runs
REM between KEBLO.EXE and the IF ERRORLEVEL tests: some shells reset the
REM errorlevel on SET.
IF EXIST RESULTS.TXT DEL RESULTS.TXT

SET CASE=not-refused
SET NEXT=c2
KEBLO.EXE lists\TCAN lists\PWDCAN Sunshine
GOTO verdict
:c2
SET CASE=refused-whole-word
SET NEXT=c3
KEBLO.EXE lists\TCAN lists\PWDCAN PASSWORD
GOTO verdict
:c3
SET CASE=refused-fragment
SET NEXT=c4
KEBLO.EXE lists\TCAN lists\PWDCAN MySecret9
GOTO verdict
:c4
SET CASE=usage
SET NEXT=c5
KEBLO.EXE > USAGE.TXT
GOTO verdict
:c5
SET CASE=usage-four-arguments
SET NEXT=c6
KEBLO.EXE lists\TCAN lists\PWDCAN "a b" c > USAGE4.TXT
GOTO verdict
:c6
SET CASE=tcan-missing
SET NEXT=c7
KEBLO.EXE lists\MISSING lists\PWDCAN x > NOTCAN.TXT
GOTO verdict
:c7
SET CASE=pwdcan-missing
SET NEXT=c8
KEBLO.EXE lists\TCAN lists\MISSING x > NOPWDCAN.TXT
GOTO verdict
:c8
SET CASE=tcan-a-directory
SET NEXT=c9
KEBLO.EXE lists lists\PWDCAN x > DIRTCAN.TXT
GOTO verdict
:c9
SET CASE=quoted-blank
SET NEXT=c10
KEBLO.EXE lists\TCAN lists\PWDCAN "two words"
GOTO verdict
:c10
SET CASE=quote-inside-argument
SET NEXT=c11
KEBLO.EXE lists\TCAN lists\PWDCAN pass"word "x
GOTO verdict
:c11
SET CASE=literal-quote
SET NEXT=c12
KEBLO.EXE lists\TCAN lists\PWDCAN say\"hi
GOTO verdict
:c12
SET CASE=ordinary-backslash
SET NEXT=c13
KEBLO.EXE lists\TCAN lists\PWDCAN a\b
GOTO verdict
:c13
SET CASE=backslashes-before-closing-quote
SET NEXT=c14
KEBLO.EXE lists\TCAN lists\PWDCAN "c:\dir\\"
GOTO verdict
:c14
SET CASE=wildcard-word
SET NEXT=c15
KEBLO.EXE lists\TCAN lists\PWDCAN *
GOTO verdict
:c15
SET CASE=empty-word
SET NEXT=c16
KEBLO.EXE lists\TCAN lists\PWDCAN ""
GOTO verdict
:c16
SET CASE=empty-word-empty-line
SET NEXT=done
KEBLO.EXE lists\EMPTYLN lists\PWDCAN ""
GOTO verdict

:verdict
IF ERRORLEVEL 2 GOTO failed
IF ERRORLEVEL 1 GOTO refused
>>RESULTS.TXT ECHO %CASE%: not refused
GOTO %NEXT%
:refused
>>RESULTS.TXT ECHO %CASE%: refused
GOTO %NEXT%
:failed
>>RESULTS.TXT ECHO %CASE%: failed
GOTO %NEXT%

:done
