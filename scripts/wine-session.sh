# Sourced by the scripts that run the Windows programs under Wine, with WINEPREFIX set: Wine's
# environment, and one Wine server for the whole run with the prefix's services already up. The
# caller ends the server (wineserver --kill).

export WINEDEBUG=-all
# Wine turns the command line given on Linux into the program's UTF-16 one by the locale's
# character set: UTF-8, so that names beyond ASCII arrive as they are.
export LC_ALL=C.UTF-8
# No Mono or Gecko install prompts when the prefix is made, and no window.
export WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
# One server for the whole run, instead of one starting and stopping around every program (one
# left running by an earlier run serves as well). It cannot start before the prefix's directory
# exists.
mkdir -p "$WINEPREFIX"
wineserver --persistent=600 || true
# The prefix's service processes start now, with their output in a log: they outlive the
# programs that start them and would hold any pipe they inherit open until the server ends.
wine wineboot --init </dev/null >"$(dirname "$WINEPREFIX")/wine-boot.log" 2>&1
