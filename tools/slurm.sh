#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, for the tests of many curves on
# a scheduler:
#
#   bash tools/slurm.sh start DIR   # installs what is missing, starts it
#   bash tools/slurm.sh stop DIR    # stops it and removes DIR
#
# Everything lives in DIR: the munge key and socket, slurm.conf, the
# controller's state, the daemons' logs and process ids.  The daemons
# listen on 127.0.0.1 only, on ports found free, run in the foreground of
# their own background processes (no systemd) and are stopped by the
# process ids this script saved.  The node has the machine's processors.
# To use the cluster, a shell needs SLURM_CONF=DIR/slurm.conf, and USER
# set, since batchtools lists jobs with squeue --user=$USER.
set -euo pipefail
cd "$(dirname "$0")/.."
action=${1:?usage: tools/slurm.sh start|stop DIR}
dir=${2:?usage: tools/slurm.sh start|stop DIR}

stop_daemons() {
  for name in slurmd slurmctld munged; do
    if [ -f "$dir/$name.pid" ]; then
      pid=$(cat "$dir/$name.pid")
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -9 "$pid" 2>/dev/null || true
      rm -f "$dir/$name.pid"
    fi
  done
}

if [ "$action" = stop ]; then
  if [ -d "$dir" ]; then
    stop_daemons
    rm -rf "$dir"
  fi
  exit 0
fi
[ "$action" = start ] || { echo "usage: tools/slurm.sh start|stop DIR" >&2; exit 2; }

bash tools/setup.sh slurmctld slurmd slurm-client munge

# A port nothing listens on.
free_port() {
  local port
  while true; do
    port=$((20000 + RANDOM % 20000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
mkdir -p "$dir/munge" "$dir/state" "$dir/spool"
chmod 700 "$dir/munge"
trap 'stop_daemons' ERR

dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 2>/dev/null
chmod 400 "$dir/munge/munge.key"
# --force: munged refuses, as root, directories it did not expect.
munged --force --foreground --key-file="$dir/munge/munge.key" \
  --socket="$dir/munge/munge.socket" --pid-file="$dir/munge/munged.pid" \
  --seed-file="$dir/munge/munge.seed" --log-file="$dir/munge/munged.log" \
  > /dev/null 2>&1 &
echo $! > "$dir/munged.pid"
for _ in $(seq 50); do
  [ -S "$dir/munge/munge.socket" ] && break
  sleep 0.1
done

host=$(hostname -s)
user=$(id -un)
cpus=$(nproc)
ctld_port=$(free_port)
slurmd_port=$(free_port)
while [ "$slurmd_port" = "$ctld_port" ]; do slurmd_port=$(free_port); done
cat > "$dir/slurm.conf" <<EOF
ClusterName=talvo
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
SlurmUser=$user
SlurmdUser=$user
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.daemon.pid
SlurmdPidFile=$dir/slurmd.daemon.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
ReturnToService=2
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MinJobAge=60
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=main Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF="$dir/slurm.conf"

slurmctld -D -i -f "$SLURM_CONF" > "$dir/slurmctld.out" 2>&1 &
echo $! > "$dir/slurmctld.pid"
slurmd -D -f "$SLURM_CONF" -N "$host" > "$dir/slurmd.out" 2>&1 &
echo $! > "$dir/slurmd.pid"

for _ in $(seq 300); do
  state=$(sinfo -h -o %t 2>/dev/null || true)
  if [ "$state" = idle ]; then
    echo "slurm: one node ($host, $cpus processors) up; SLURM_CONF=$SLURM_CONF"
    exit 0
  fi
  sleep 0.2
done
echo "slurm: the node did not come up; the logs:" >&2
tail -n 20 "$dir"/*.log "$dir"/*.out >&2 || true
stop_daemons
exit 1
