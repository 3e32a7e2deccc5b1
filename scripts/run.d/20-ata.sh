# The line controller (sourced by scripts/run after the board simulator and
# before sipagent, whose first "RSIP" then finds the controller's sockets).
ata_ports=${ZEQ_TELPORT:-4}
"$top/build/bin/syscfg" set TELPORT "$ata_ports" >/dev/null
# The media gateway is restarted through its pid file in the root, never by
# signalling processes of the host by name.
"$top/build/bin/syscfg" set MG_RESTART pidfile >/dev/null
[ -p "$root/etc/ipin" ] || mkfifo -m 600 "$root/etc/ipin"
supervise ata "$top/build/bin/ata"
for _ in $(seq 50); do
  [ -S "$root/tmp/.ippui$((ata_ports - 1))" ] && break
  sleep 0.1
done
echo "ata: $ata_ports channels; control pipe $root/etc/ipin (echo STATE > $root/etc/ipin)"
