# Sourced: a user-mode PulseAudio daemon with a null sink ("null") as the
# default output, for machines without a sound card. audio_session_start
# exports PULSE_SERVER and XDG_RUNTIME_DIR; audio_session_stop ends it all.
# A permanent silent stream keeps the sink running: an idle null sink
# renders ahead and would stall a new stream for up to two seconds.

audio_session_start() {
  AUDIO_SESSION_DIR="$(mktemp -d /tmp/tonmeld-xdg.XXXXXX)"
  chmod 700 "$AUDIO_SESSION_DIR"
  export XDG_RUNTIME_DIR="$AUDIO_SESSION_DIR"
  AUDIO_SESSION_DBUS_PID=""
  if command -v dbus-daemon >/dev/null; then
    local address
    { read -r address; read -r AUDIO_SESSION_DBUS_PID; } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
    export DBUS_SESSION_BUS_ADDRESS="$address"
  fi
  pulseaudio -D -n --exit-idle-time=-1 --disallow-exit \
    --log-target=file:"$AUDIO_SESSION_DIR/pulse.log" \
    --load="module-null-sink sink_name=null rate=48000" \
    --load="module-native-protocol-unix"
  export PULSE_SERVER="unix:$AUDIO_SESSION_DIR/pulse/native"
  local ready=""
  for _ in $(seq 50); do
    if pactl info >/dev/null 2>&1; then ready=1; break; fi
    sleep 0.1
  done
  if [ -z "$ready" ]; then
    echo "PulseAudio did not start; see $AUDIO_SESSION_DIR/pulse.log" >&2
    return 1
  fi
  pacat --latency-msec=10 --rate=48000 --channels=2 --format=s16le </dev/zero &
  AUDIO_SESSION_KEEPALIVE_PID=$!
  sleep 2
}

audio_session_stop() {
  [ -n "${AUDIO_SESSION_DIR:-}" ] || return 0
  [ -n "${AUDIO_SESSION_KEEPALIVE_PID:-}" ] && kill "$AUDIO_SESSION_KEEPALIVE_PID" 2>/dev/null || true
  pulseaudio -k 2>/dev/null || true
  [ -n "${AUDIO_SESSION_DBUS_PID:-}" ] && kill "$AUDIO_SESSION_DBUS_PID" 2>/dev/null || true
  rm -rf "$AUDIO_SESSION_DIR"
  AUDIO_SESSION_DIR=""
}
