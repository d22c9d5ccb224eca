#!/bin/bash
# Runs inside a bookworm booted by systemd-nspawn, with the package installed
# and its .deb at /velmora-check/velmora.deb: uses the service as an
# administrator would and writes what systemd and a client saw into
# /velmora-check/out/, one file per step, for the test to judge. Every wait is
# bounded; the container powers off when this ends.
set -u
out=/velmora-check/out
mkdir -p "$out"
exec 2>"$out/trace"
set -x
touch "$out/booted"

show() { systemctl show -p ActiveState -p SubState -p Result -p StatusText -p ExecMainStatus -p MainPID "$@"; }

# The first bytes a client gets on port PORT within two seconds.
client() {
    timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1 && cat <&3"
}

# Until UNIT is active with a main process other than PID, for at most 5 s.
wait_restarted() {
    for _ in $(seq 50); do
        sleep 0.1
        pid=$(systemctl show -p MainPID --value "$1")
        if [ "$pid" != 0 ] && [ "$pid" != "$2" ] && systemctl -q is-active "$1"; then return 0; fi
    done
    return 1
}

# Installed, neither enabled nor started.
{ systemctl is-enabled velmora; systemctl is-active velmora; } >"$out/installed"

# The simulated board from the defaults file, then enable --now.
sed -i 's|^VELMORA_BUS=.*|VELMORA_BUS=sim|' /etc/default/velmora
systemctl enable --now velmora >"$out/enable" 2>&1
show velmora >"$out/started"
client 23 >"$out/screen" &
sleep 1
show velmora >"$out/connected"
wait

# Restarts by hand, more than the start limit allows failures.
for _ in 1 2 3 4 5 6 7; do systemctl restart velmora; done
show velmora >"$out/restarted-by-hand"

# A crash loop ends after five restarts; the restart delay is shortened here.
mkdir -p /run/systemd/system/velmora-restart@.service.d
sed -n 's/sleep 5/sleep 0.2/p' /lib/systemd/system/velmora-restart@.service |
    { echo '[Service]'; echo 'ExecStart='; cat; } >/run/systemd/system/velmora-restart@.service.d/quick.conf
systemctl daemon-reload
came_back=0
for _ in $(seq 8); do
    pid=$(systemctl show -p MainPID --value velmora)
    [ "$pid" != 0 ] || break
    kill -SEGV "$pid"
    wait_restarted velmora "$pid" || break
    came_back=$((came_back + 1))
done
sleep 1
{ echo "CameBack=$came_back"; show velmora; } >"$out/crash-loop"
show velmora-restart@velmora >"$out/crash-loop-restarter"
rm -r /run/systemd/system/velmora-restart@.service.d
systemctl daemon-reload
systemctl start velmora
show velmora >"$out/started-after-crash-loop"

# A second board: the template's instance on its own device and port.
mknod -m 0660 /dev/parport0 c 99 0 && chgrp lp /dev/parport0
printf 'VELMORA_BUS=ppdev:/dev/parport0\nVELMORA_OPTS="--port 2301"\n' >/etc/default/velmora-parport1
systemctl start velmora@parport1
sleep 0.5
journalctl -u velmora@parport1 -o cat | grep '^velmora: ' | head -n 1 >"$out/other-device"
systemctl stop velmora@parport1
printf 'VELMORA_BUS=sim\nVELMORA_OPTS="--port 2302"\n' >/etc/default/velmora-parport2
systemctl start velmora@parport2
show velmora@parport2 >"$out/instance"
client 2302 >"$out/instance-screen"

# An I2C adapter's instance: the bus from its name, its own device only.
getent group i2c >"$out/i2c-group"
mknod -m 0660 /dev/i2c-1 c 89 1 && chgrp i2c /dev/i2c-1
mknod -m 0660 /dev/i2c-2 c 89 2 && chgrp i2c /dev/i2c-2
printf 'VELMORA_BUS=i2c:/dev/i2c-2\nVELMORA_OPTS="--port 2311"\n' >/etc/default/velmora-i2c-1
systemctl start velmora@i2c-1
sleep 0.5
journalctl -u velmora@i2c-1 -o cat | grep '^velmora: ' | head -n 1 >"$out/i2c-other-device"
systemctl stop velmora@i2c-1
printf 'VELMORA_OPTS="--port 2311"\n' >/etc/default/velmora-i2c-1
systemctl start velmora@i2c-1
sleep 0.5
journalctl -u velmora@i2c-1 -o cat | grep '^velmora: ' | tail -n 1 >"$out/i2c-own-device"
systemctl stop velmora@i2c-1

# An instance on the port the service holds: its line names where that is set.
printf 'VELMORA_BUS=sim\nVELMORA_OPTS="--port 23"\n' >/etc/default/velmora-parport3
systemctl start velmora@parport3
sleep 0.5
journalctl -u velmora@parport3 -o cat | grep '^velmora: cannot listen' | head -n 1 >"$out/port-in-use"
systemctl stop velmora@parport3 velmora-restart@velmora@parport3
systemctl reset-failed velmora@parport3

# An upgrade (the same version again) restarts what runs.
before=$(systemctl show -p MainPID --value velmora)
DEBIAN_FRONTEND=noninteractive dpkg -i /velmora-check/velmora.deb >"$out/upgrade.log" 2>&1
{ echo "PidBefore=$before"; show velmora; } >"$out/upgraded"

# A clean stop.
systemctl stop velmora
show velmora >"$out/stopped"

# A stop by hand calls off a restart that waits after a crash.
systemctl reset-failed velmora velmora-restart@velmora
systemctl start velmora
kill -SEGV "$(systemctl show -p MainPID --value velmora)"
sleep 1
systemctl show -p ActiveState velmora-restart@velmora >"$out/restart-waiting"
systemctl stop velmora
sleep 5
{ systemctl is-active velmora; systemctl is-active velmora-restart@velmora; } >"$out/restart-called-off"
systemctl status --no-pager velmora velmora-restart@velmora >"$out/restart-called-off.status" 2>&1

# Remove stops the service and the template's instances; purge takes the links.
systemctl start velmora
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq velmora >"$out/remove.log" 2>&1
{
    echo "velmora=$(systemctl is-active velmora)"
    echo "velmora@parport2=$(systemctl is-active velmora@parport2)"
    if client 23 >/dev/null 2>&1; then echo "port23=open"; else echo "port23=closed"; fi
} >"$out/removed"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq velmora >"$out/purge.log" 2>&1
find /etc/systemd/system /var/lib/systemd/deb-systemd-helper-enabled -name 'velmora*' >"$out/purged"
touch "$out/done"
