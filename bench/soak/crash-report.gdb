# Run by under-gdb.sh once the program stops: a backtrace when a signal stopped it (a crash), a
# line when it exited or was killed from outside.
if $_isvoid($_exitcode) && $_isvoid($_exitsignal)
  echo \n==== SOAK-CRASH-REPORT ====\n
  info program
  info symbol $pc
  x/6i $pc-16
  echo \n---- crashing thread ----\n
  bt 60
  echo \n---- registers ----\n
  info registers
  echo \n---- all threads ----\n
  thread apply all bt 30
  echo \n---- libraries ----\n
  info sharedlibrary
  kill
else
  if $_isvoid($_exitsignal)
    printf "==== SOAK-PROGRAM-EXITED code %d ====\n", $_exitcode
  else
    printf "==== SOAK-PROGRAM-KILLED signal %d ====\n", $_exitsignal
  end
end
