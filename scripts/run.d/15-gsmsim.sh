# The GSM modem simulator: the module behind "/dev/ttyS0" of the root,
# following the board simulator's power and reset lines (sourced by
# scripts/run after the board simulator and before ata, which opens the
# port when its first channel is made).
start gsmsim "$top/build/bin/gsmsim"
for _ in $(seq 50); do
  [ -L "$root/dev/ttyS0" ] && [ -S "$root/var/run/gsmsim.ctl" ] && break
  sleep 0.1
done
# The far party of every call speaks the announcement and records what it hears.
"$top/build/bin/gsmctl" source file /usr/share/zeq/far_party.alaw >/dev/null
"$top/build/bin/gsmctl" record /logs/far_party.wav >/dev/null
echo "GSM simulator: ZEQ_ROOT=$root $top/build/bin/gsmctl help"
