#!/bin/sh
# The executable's exit status and messages for runs that end before it
# listens: help, version, refused options, a trace file that cannot be made.
velmora="$1"
version="$2"  # the project's, as the build knows it
failures=0

# expect STATUS STREAM TEXT -- ARGS...: runs velmora with ARGS, checks its
# exit status and that STREAM (out or err) contains TEXT.
expect() {
    status="$1" stream="$2" text="$3"
    shift 4
    out=$(mktemp) err=$(mktemp)
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$velmora" "$@" >"$out" 2>"$err"
    got=$?
    if [ "$stream" = out ]; then file="$out"; else file="$err"; fi
    if [ "$got" -ne "$status" ] || ! grep -qF -- "$text" "$file"; then
        echo "FAIL: velmora $*: status $got (want $status), std$stream lacks '$text'"
        echo "  stdout: $(cat "$out")"
        echo "  stderr: $(cat "$err")"
        failures=$((failures + 1))
    else
        echo "ok: velmora $* -> $got"
    fi
    rm -f "$out" "$err"
}

expect 0 out "--allow-remote" -- --help
expect 0 out "velmora $version" -- --version
expect 2 err "velmora: --port: expected a number from 1 to 65535, got '0'" -- --port 0
expect 2 err "use --bus ppdev" -- --headless --bus raw
expect 2 err "velmora: cannot open /nonexistent/parport0: No such file or directory; load the parport_pc and ppdev modules" -- --headless --bus ppdev:/nonexistent/parport0
expect 2 err "velmora: cannot claim /dev/null (PPEXCL): Inappropriate ioctl for device; it is not a parallel-port device" -- --headless --bus ppdev:/dev/null
expect 2 err "velmora: --trace: only with --bus sim" -- --bus ppdev --trace bus.vcd
expect 2 err "velmora: --trace: only with --bus sim: the trace is of the parallel port's lines" -- --bus i2c:/dev/i2c-1 --trace bus.vcd
expect 2 err "velmora: --bus: i2c needs the adapter's device, such as i2c:/dev/i2c-1" -- --bus i2c
expect 2 err "velmora: cannot use /dev/null: it is not an I2C adapter" -- --headless --bus i2c:/dev/null
expect 2 err "velmora: Unknown option 'verbose'; velmora --help lists the options" -- --verbose
expect 2 err "velmora: unexpected argument '2323'; to listen on that port: velmora --port 2323" -- 2323
expect 0 out "--idle-timeout <SECONDS>" -- --help
expect 0 out "--allow-from <CIDR[,CIDR...]>" -- --help
expect 2 err "velmora: --idle-timeout: expected a whole number of seconds from 1 to 86400, got '0'" -- --idle-timeout 0
expect 2 err "velmora: --allow-from: expected networks such as 192.168.1.0/24 or fd00::/8, separated by commas, got '10.0.0.0/33'" -- --allow-from 10.0.0.0/33
expect 2 err "velmora: --allow-from: expected networks such as 192.168.1.0/24 or fd00::/8, separated by commas, got 'nonsense'" -- --allow-from nonsense
expect 2 err "velmora: --trace: " -- --headless --trace /nonexistent-dir/bus.vcd
expect 2 err "velmora: no display; running headless" -- --trace /nonexistent-dir/bus.vcd

[ "$failures" -eq 0 ]
