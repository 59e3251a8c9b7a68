# Sourced by scripts/image and tests/image/smoke.sh: finds a container engine that can run
# here. pick_engine CONF_DIR [podman|docker] sets engine (podman or docker) or, when none
# can run, returns 1 with the reasons in engine_why.
#
# Podman's defaults do not suit every machine: crun refuses a hybrid cgroup layout (runc
# does not), its default ulimits lie above the hard limits of many sandboxes, and without
# systemd neither its cgroup manager nor its event log can be systemd's. A private
# containers.conf (CONF_DIR/containers.conf, CONTAINERS_CONF) says so; the machine's own
# configuration is left as it is.

podman_conf() {  # file
  local nofile nproc
  nofile=$(ulimit -Hn) nproc=$(ulimit -Hu)
  if [ "$nofile" = unlimited ] || [ "$nofile" -gt 1048576 ]; then nofile=1048576; fi
  if [ "$nproc" = unlimited ] || [ "$nproc" -gt 32768 ]; then nproc=32768; fi
  {
    echo '[containers]'
    echo "default_ulimits = [\"nofile=$nofile:$nofile\", \"nproc=$nproc:$nproc\"]"
    echo '[engine]'
    if command -v runc >/dev/null || [ -x /usr/sbin/runc ]; then echo 'runtime = "runc"'; fi
    if [ ! -d /run/systemd/system ]; then
      echo 'cgroup_manager = "cgroupfs"'
      echo 'events_logger = "file"'
    fi
  } > "$1"
}

engine_runs() {  # conf-dir name: the engine answers info
  local out
  command -v "$2" >/dev/null || { engine_why+="  $2: not installed"$'\n'; return 1; }
  if [ "$2" = podman ]; then
    mkdir -p "$1" && podman_conf "$1/containers.conf" && export CONTAINERS_CONF="$1/containers.conf"
  fi
  out=$("$2" info 2>&1 >/dev/null) || { engine_why+="  $2: $(tail -1 <<< "$out")"$'\n'; return 1; }
}

pick_engine() {  # conf-dir [name]
  engine_why="" engine=""
  local name
  for name in ${2:-podman docker}; do
    engine_runs "$1" "$name" && { engine=$name; return 0; }
  done
  return 1
}
