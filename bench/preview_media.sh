#!/usr/bin/env bash
# Selecting an audio file in the preview panel: from show_path until its VLC player is ready
# (the first run in a fresh process, then the best of the runs), with the longest GUI-thread
# event and stall; beside Python making the same libVLC instance and player through ctypes.
set -euo pipefail
bin=${KELVARIN_BENCH_BIN:?}
export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/nada.wav" <<'PY'
import sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
    w.writeframes(b"".join((300 if i % 40 < 20 else -300).to_bytes(2, "little", signed=True) for i in range(8000 * 3)))
PY
peer=$(/usr/bin/python3 - "$work/nada.wav" <<'PY'
import ctypes, sys, time
vlc = ctypes.CDLL("libvlc.so.5")
vlc.libvlc_new.restype = ctypes.c_void_p
vlc.libvlc_new.argtypes = [ctypes.c_int, ctypes.POINTER(ctypes.c_char_p)]
vlc.libvlc_media_player_new.restype = ctypes.c_void_p
vlc.libvlc_media_player_new.argtypes = [ctypes.c_void_p]
vlc.libvlc_media_new_path.restype = ctypes.c_void_p
vlc.libvlc_media_new_path.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
for f in ("libvlc_media_player_release", "libvlc_release", "libvlc_media_release"):
    getattr(vlc, f).argtypes = [ctypes.c_void_p]
vlc.libvlc_media_player_set_media.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
args = (ctypes.c_char_p * 2)(b"--quiet", b"--no-video-title-show")
best = None
for _ in range(3):
    a = time.perf_counter()
    inst = vlc.libvlc_new(2, args)
    player = vlc.libvlc_media_player_new(inst)
    media = vlc.libvlc_media_new_path(inst, sys.argv[1].encode())
    vlc.libvlc_media_player_set_media(player, media)
    vlc.libvlc_media_release(media)
    ms = (time.perf_counter() - a) * 1000
    best = ms if best is None else min(best, ms)
    vlc.libvlc_media_player_release(player)
    vlc.libvlc_release(inst)
print("%.0f" % best)
PY
)
read -r first first_cpu first_stall < <("$bin/preview_stall_bench" media "$work/nada.wav" 1 2>/dev/null)
read -r ours cpu stall < <("$bin/preview_stall_bench" media "$work/nada.wav" 5 2>/dev/null)
echo "preview audio, first in a fresh process: ours ${first} ms; longest GUI-thread event ${first_cpu} ms, longest stall ${first_stall} ms (goal < 50)"
echo "preview audio, best of 5: ours ${ours} ms, Python ctypes libvlc_new + player + media ${peer} ms; longest GUI-thread event ${cpu} ms, longest stall ${stall} ms (goal < 50)"
