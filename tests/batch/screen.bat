@ECHO OFF
REM Calls KEBLO as a user's batch file would and records, for each case,
REM the branch that IF ERRORLEVEL took. Run in a folder with KEBLO and
REM the lists; writes RESULTS.TXT and the captured texts. Nothing runs
REM between KEBLO and the IF ERRORLEVEL tests: some shells reset the
REM errorlevel on SET.
IF EXIST RESULTS.TXT DEL RESULTS.TXT

SET CASE=not-refused
SET NEXT=c2
KEBLO lists\TCAN lists\PWDCAN Sunshine
GOTO verdict
:c2
SET CASE=refused-whole-word
SET NEXT=c3
KEBLO lists\TCAN lists\PWDCAN PASSWORD
GOTO verdict
:c3
SET CASE=refused-fragment
SET NEXT=c4
KEBLO lists\TCAN lists\PWDCAN MySecret9
GOTO verdict
:c4
SET CASE=usage
SET NEXT=c5
KEBLO > USAGE.TXT
GOTO verdict
:c5
SET CASE=usage-four-arguments
SET NEXT=c6
KEBLO lists\TCAN lists\PWDCAN "a b" c > USAGE4.TXT
GOTO verdict
:c6
SET CASE=tcan-missing
SET NEXT=c7
KEBLO lists\MISSING lists\PWDCAN x > NOTCAN.TXT
GOTO verdict
:c7
SET CASE=pwdcan-missing
SET NEXT=c8
KEBLO lists\TCAN lists\MISSING x > NOPWDCAN.TXT
GOTO verdict
:c8
SET CASE=tcan-a-directory
SET NEXT=c9
KEBLO lists lists\PWDCAN x > DIRTCAN.TXT
GOTO verdict
:c9
SET CASE=quoted-blank
SET NEXT=c10
KEBLO lists\TCAN lists\PWDCAN "two words"
GOTO verdict
:c10
SET CASE=quote-inside-argument
SET NEXT=c11
KEBLO lists\TCAN lists\PWDCAN pass"word "x
GOTO verdict
:c11
SET CASE=literal-quote
SET NEXT=c12
KEBLO lists\TCAN lists\PWDCAN say\"hi
GOTO verdict
:c12
SET CASE=ordinary-backslash
SET NEXT=c13
KEBLO lists\TCAN lists\PWDCAN a\b
GOTO verdict
:c13
SET CASE=backslashes-before-closing-quote
SET NEXT=c14
KEBLO lists\TCAN lists\PWDCAN "c:\dir\\"
GOTO verdict
:c14
SET CASE=wildcard-word
SET NEXT=c15
KEBLO lists\TCAN lists\PWDCAN *
GOTO verdict
:c15
SET CASE=empty-word
SET NEXT=c16
KEBLO lists\TCAN lists\PWDCAN ""
GOTO verdict
:c16
SET CASE=empty-word-empty-line
SET NEXT=c17
KEBLO lists\EMPTYLN lists\PWDCAN ""
GOTO verdict
:c17
SET CASE=large-pwdcan-match-at-end
SET NEXT=c18
KEBLO lists\TCAN lists\BIG haystackneedle
GOTO verdict
:c18
SET CASE=large-tcan-match-at-end
SET NEXT=c19
KEBLO lists\BIG lists\PWDCAN needle
GOTO verdict
:c19
SET CASE=large-lists-no-match
SET NEXT=c20
KEBLO lists\BIG lists\BIG nothing
GOTO verdict
:c20
REM The command tail is 125 characters, one short of the most DOS passes.
SET CASE=word-at-125-characters
SET NEXT=c21
KEBLO lists\LONGW lists\PWDCAN 123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456abc
GOTO verdict
:c21
REM This file is in code page 437: the word is the bytes caf 82, and so is
REM the entry; Windows must not hand it over as its ANSI or best-fit form.
SET CASE=code-page-word-matches-its-bytes
SET NEXT=c22
KEBLO lists\CP437 lists\EMPTY caf‚
GOTO verdict
:c22
SET CASE=code-page-word-not-its-ansi-form
SET NEXT=c23
KEBLO lists\ANSI lists\EMPTY caf‚
GOTO verdict
:c23
SET CASE=code-page-shade-matches-its-byte
SET NEXT=c24
KEBLO lists\CP437 lists\EMPTY °
GOTO verdict
:c24
SET CASE=code-page-shade-not-its-best-fit
SET NEXT=c25
KEBLO lists\ANSI lists\EMPTY °
GOTO verdict
:c25
REM A tail of 126 characters fills what DOS passes: it may have been cut,
REM and keblo.com cannot know the word. keblo.exe gets the whole line.
SET CASE=tail-of-126-characters
SET NEXT=c26
KEBLO lists\LONGW lists\PWDCAN 123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456abcd
GOTO verdict
:c26
REM 161 characters: DOS passes the first 126, without the fragment at the end.
SET CASE=tail-of-161-characters
SET NEXT=done
KEBLO lists\TCAN lists\PWDCAN xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxsecret
GOTO verdict

:verdict
IF ERRORLEVEL 2 GOTO failed
IF ERRORLEVEL 1 GOTO refused
ECHO %CASE%: not refused>>RESULTS.TXT
GOTO %NEXT%
:refused
ECHO %CASE%: refused>>RESULTS.TXT
GOTO %NEXT%
:failed
ECHO %CASE%: failed>>RESULTS.TXT
GOTO %NEXT%

:done
