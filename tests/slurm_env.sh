#!/usr/bin/env bash
# A one-node SLURM cluster in a temporary folder, for the cluster tests: its own munge key and
# daemon, a slurm.conf for this host, slurmctld and slurmd. Source this file, then
#   slurm_start DIR [MAX_ARRAY_SIZE]   starts it (returns non-zero with the reason in SLURM_WHY)
#   slurm_stop                          stops every daemon it started
# The client commands (sbatch, squeue, sinfo) find it through SLURM_CONF, which slurm_start exports.

slurm_why() { SLURM_WHY="$*"; return 1; }

slurm_start() {
    local dir=$1 max_array=${2:-1001}
    SLURM_DIR=$dir
    SLURM_PIDS=()
    [ "$(id -u)" -eq 0 ] || { slurm_why "the daemons need root, and the tests run as $(id -un)"; return 1; }
    local tool
    for tool in mungekey munged slurmctld slurmd sbatch squeue sinfo; do
        command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] ||
            { slurm_why "$tool is not installed (Debian packages slurm-wlm and munge)"; return 1; }
    done
    local host cpus mem
    host=$(hostname -s)
    cpus=$(nproc)
    mem=$(awk '/MemTotal/ {print int($2 / 1024 / 2)}' /proc/meminfo)
    mkdir -p "$dir/munge" "$dir/state" "$dir/spool" "$dir/log"
    chmod 755 "$dir"
    chown munge: "$dir/munge" 2>/dev/null || true
    chmod 700 "$dir/munge"
    /usr/sbin/mungekey --create --keyfile="$dir/munge/munge.key" --force >/dev/null 2>&1 ||
        { slurm_why "mungekey could not create a key"; return 1; }
    chown munge: "$dir/munge/munge.key" 2>/dev/null || true
    chmod 600 "$dir/munge/munge.key"
    runuser -u munge -- /usr/sbin/munged --key-file="$dir/munge/munge.key" \
        --socket="$dir/munge/munge.socket" --pid-file="$dir/munge/munged.pid" \
        --log-file="$dir/munge/munged.log" --seed-file="$dir/munge/munged.seed" --force \
        >"$dir/log/munged.out" 2>&1 ||
        { slurm_why "munged did not start: $(tail -n 3 "$dir/log/munged.out" "$dir/munge/munged.log" 2>/dev/null | tr '\n' ' ')"; return 1; }
    cat >"$dir/slurm.conf" <<CONF
ClusterName=phpegen-test
SlurmctldHost=$host
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.socket
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$((17000 + RANDOM % 1000))
SlurmdPort=$((18000 + RANDOM % 1000))
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
MaxArraySize=$max_array
SchedulerParameters=sched_interval=1
ReturnToService=2
MpiDefault=none
NodeName=$host CPUs=$cpus RealMemory=$mem State=UNKNOWN
PartitionName=main Nodes=$host Default=YES State=UP OverSubscribe=FORCE:8 MaxTime=INFINITE
CONF
    export SLURM_CONF="$dir/slurm.conf"
    /usr/sbin/slurmctld -f "$SLURM_CONF" -i >"$dir/log/slurmctld.out" 2>&1 ||
        { slurm_why "slurmctld did not start: $(tail -n 3 "$dir/log/slurmctld.log" 2>/dev/null | tr '\n' ' ')"; slurm_stop; return 1; }
    /usr/sbin/slurmd -f "$SLURM_CONF" >"$dir/log/slurmd.out" 2>&1 ||
        { slurm_why "slurmd did not start: $(tail -n 3 "$dir/log/slurmd.log" 2>/dev/null | tr '\n' ' ')"; slurm_stop; return 1; }
    local i
    for i in $(seq 1 60); do
        if sinfo -h -o '%T' 2>/dev/null | grep -qx 'idle'; then return 0; fi
        sleep 0.5
    done
    slurm_why "the node did not become idle in 30 s: $(sinfo -h 2>&1 | head -n 2 | tr '\n' ' ') $(tail -n 3 "$dir/log/slurmd.log" 2>/dev/null | tr '\n' ' ')"
    slurm_stop
    return 1
}

slurm_stop() {
    local dir=${SLURM_DIR:-}
    [ -n "$dir" ] || return 0
    local f
    for f in "$dir/slurmd.pid" "$dir/slurmctld.pid" "$dir/munge/munged.pid"; do
        [ -s "$f" ] && kill "$(cat "$f" 2>/dev/null)" 2>/dev/null
    done
    for f in "$dir/slurmd.pid" "$dir/slurmctld.pid" "$dir/munge/munged.pid"; do
        local n=0
        while [ -s "$f" ] && kill -0 "$(cat "$f" 2>/dev/null)" 2>/dev/null && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
    done
    SLURM_DIR=
}

# Waits until job $1 has left the queue (at most $2 seconds, default 600).
slurm_wait() {
    local job=$1 limit=${2:-600} t=0
    while [ -n "$(squeue -h -j "$job" 2>/dev/null)" ]; do
        sleep 1; t=$((t + 1))
        [ $t -lt "$limit" ] || return 1
    done
}
