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

# The main process of UNIT.
main_pid() { systemctl show -p MainPID --value "$1"; }

# Runs the shell command SCRIPT with ARGS as the process PID's user, inside
# its sandbox (its mount namespace: its /proc, /run and /dev/shm), with its
# groups and the one capability the units grant: the kernel lets a process
# read another's memory only if it holds every capability the other holds.
as_user_of() {
    pid=$1 script=$2
    shift 2
    nsenter --target "$pid" --mount -- setpriv \
        --reuid "$(awk '/^Uid:/ { print $2 }' "/proc/$pid/status")" \
        --regid "$(awk '/^Gid:/ { print $2 }' "/proc/$pid/status")" \
        --groups "$(awk '/^Groups:/ { $1 = ""; gsub(/^ +| +$/, ""); gsub(/ +/, ","); print }' "/proc/$pid/status")" \
        --inh-caps -all,+net_bind_service --ambient-caps -all,+net_bind_service \
        --bounding-set -all,+net_bind_service --no-new-privs -- /bin/sh -c "$script" sh "$@"
}

# What a service's user may do to another service (main process $1, runtime
# directory $2), and to its own process, which shows that the probe can read.
probe='
cat /proc/$$/environ >/dev/null 2>&1 && echo own-environ=read || echo own-environ=denied
cat /proc/$1/environ >/dev/null 2>&1 && echo environ=read || echo environ=denied
dd if=/proc/$1/mem bs=1 count=0 2>/dev/null && echo mem=opened || echo mem=denied
ls "$2" >/dev/null 2>&1 && echo rundir=listed || echo rundir=denied
kill -TERM "$1" 2>/dev/null && echo kill=sent || echo kill=denied
touch /dev/shm/velmora-probe 2>/dev/null && echo shm=written || echo shm=denied
'

# Until a line in the journal of UNIT matches PATTERN, for at most 5 s.
wait_journal() {
    for _ in $(seq 50); do
        journalctl -u "$1" -o cat | grep -q -- "$2" && return 0
        sleep 0.1
    done
    return 1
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

# A crash loop ends after five restarts; the restart delay is shortened here,
# by a runtime copy of the unit, which takes the place of the installed one.
sed '/^ExecStart=/s/sleep 5/sleep 0.2/' /lib/systemd/system/velmora-restart@.service \
    >/run/systemd/system/velmora-restart@.service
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
# The service's own journal says that the restarts gave up.
wait_journal velmora 'restarted no more'
journalctl -u velmora -o cat | grep 'restarted no more' >"$out/crash-loop-journal"
rm /run/systemd/system/velmora-restart@.service
systemctl daemon-reload
systemctl start velmora
show velmora >"$out/started-after-crash-loop"
# A start by hand leaves nothing failed.
systemctl list-units --failed --plain --no-legend 'velmora*' >"$out/failed-after-crash-loop"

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

# Each unit has a user of its own: from inside one's sandbox, as its user, the
# other's process can be neither read nor signalled, nor its runtime
# directory listed; and /dev/shm is no place to leave anything.
velmora_pid=$(main_pid velmora) instance_pid=$(main_pid velmora@parport2)
as_user_of "$instance_pid" "$probe" "$velmora_pid" /run/velmora >"$out/from-instance"
as_user_of "$velmora_pid" "$probe" "$instance_pid" /run/velmora-parport2 >"$out/from-velmora"
{
    [ "$(main_pid velmora)" = "$velmora_pid" ] && echo velmora=untouched
    [ "$(main_pid velmora@parport2)" = "$instance_pid" ] && echo velmora@parport2=untouched
    find /dev/shm -name velmora-probe
} >"$out/after-probes"
# An instance whose name makes no user name (a ':' in it) does not start,
# rather than run as another's user.
printf 'VELMORA_BUS=sim\nVELMORA_OPTS="--port 2303"\n' >/etc/default/velmora-bad:name
systemctl start velmora@bad:name 2>/dev/null
systemctl show -p LoadState -p ActiveState velmora@bad:name >"$out/bad-name"

# After the local broker, where there is one, but without pulling it in.
for unit in velmora velmora@parport2; do
    systemctl show -p After -p Wants -p Requires "$unit" |
        sed -n 's/^\([A-Za-z]*\)=.*mosquitto\.service.*/\1 mosquitto.service/p'
done >"$out/ordering"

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

# An upgrade (the same version again) restarts what runs, the template's
# instance as the plain unit.
before=$(main_pid velmora) instance_before=$(main_pid velmora@parport2)
DEBIAN_FRONTEND=noninteractive dpkg -i /velmora-check/velmora.deb >"$out/upgrade.log" 2>&1
{ echo "PidBefore=$before"; show velmora; } >"$out/upgraded"
{ echo "PidBefore=$instance_before"; show velmora@parport2; } >"$out/instance-upgraded"

# A reinstall starts what is enabled though stopped, the instance as well.
systemctl enable velmora@parport2 >/dev/null 2>&1
systemctl stop velmora velmora@parport2
DEBIAN_FRONTEND=noninteractive dpkg -i /velmora-check/velmora.deb >"$out/reinstall.log" 2>&1
echo "velmora=$(systemctl is-active velmora) velmora@parport2=$(systemctl is-active velmora@parport2)" \
    >"$out/reinstalled"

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

# Installed again over the removed one (its links kept), both start again.
DEBIAN_FRONTEND=noninteractive dpkg -i /velmora-check/velmora.deb >"$out/install-again.log" 2>&1
echo "velmora=$(systemctl is-active velmora) velmora@parport2=$(systemctl is-active velmora@parport2)" \
    >"$out/installed-again"

# A purge right after a crash, while its restart waits: nothing stays failed.
kill -SEGV "$(main_pid velmora)"
sleep 0.5
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq velmora >"$out/purge.log" 2>&1
find /etc/systemd/system /var/lib/systemd/deb-systemd-helper-enabled -name 'velmora*' >"$out/purged"
systemctl list-units --failed --plain --no-legend 'velmora*' >"$out/failed-after-purge"

# An upgrade from an earlier package, whose /etc/default/velmora named the
# port as VELMORA_DEVICE: the administrator changed it, and dpkg's default
# answer keeps the changed file. The port stays the one it names, and the
# journal says what to write now.
earlier=/velmora-check/earlier
mkdir -p "$earlier/DEBIAN" "$earlier/etc/default"
printf '%s\n' 'Package: velmora' 'Version: 0.0.9' "Architecture: $(dpkg --print-architecture)" \
    'Maintainer: Velmora maintainers <maintainers@users.noreply.c-seed-5487cb72.example>' \
    'Description: relay board controller (an earlier package, made by the test)' >"$earlier/DEBIAN/control"
echo /etc/default/velmora >"$earlier/DEBIAN/conffiles"
printf '%s\n' '# The parallel port the relay board hangs on.' 'VELMORA_DEVICE=/dev/parport0' '' \
    'VELMORA_OPTS="--port 23"' >"$earlier/etc/default/velmora"
dpkg-deb --root-owner-group --build "$earlier" /velmora-check/earlier.deb >"$out/earlier.log" 2>&1
dpkg -i /velmora-check/earlier.deb >>"$out/earlier.log" 2>&1
sed -i 's|^VELMORA_DEVICE=.*|VELMORA_DEVICE=/dev/parport1|' /etc/default/velmora
DEBIAN_FRONTEND=noninteractive dpkg -i --force-confdef --force-confold /velmora-check/velmora.deb \
    >>"$out/earlier.log" 2>&1
{
    grep '^VELMORA_' /etc/default/velmora
    if [ -f /etc/default/velmora.dpkg-dist ]; then echo "velmora.dpkg-dist"; fi
} >"$out/kept-conffile"
systemctl start velmora
wait_journal velmora 'cannot open /dev/parport1'
journalctl -o cat _SYSTEMD_INVOCATION_ID="$(systemctl show -p InvocationID --value velmora)" |
    grep '^velmora: ' >"$out/kept-device"
systemctl stop velmora
touch "$out/done"
