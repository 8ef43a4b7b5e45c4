# Which shared libraries a party machine has of its own, by soname: glibc, the
# OpenGL/GLX/EGL dispatch (libglvnd, which hands over to the machine's own
# driver), X11 with xcb and its extensions, ALSA and PulseAudio's client.
# Everything else a release needs travels in its folder. Sourced by the
# runtime bundler and by tools/check-release, so both draw the line in one place.
is_machine_library() {
    case "$1" in
    # glibc
    libc.so.* | libm.so.* | libmvec.so.* | libdl.so.* | libpthread.so.* | librt.so.* | libresolv.so.* | \
        libutil.so.* | libanl.so.* | ld-linux*.so.*) return 0 ;;
    # libglvnd
    libGL.so.* | libGLX.so.* | libEGL.so.* | libOpenGL.so.* | libGLdispatch.so.* | libGLESv2.so.*) return 0 ;;
    # X11, xcb and the extension libraries
    libX11.so.* | libX11-xcb.so.* | libxcb*.so.* | libX[a-z]*.so.* | libXss.so.*) return 0 ;;
    # sound
    libasound.so.* | libpulse.so.* | libpulse-simple.so.*) return 0 ;;
    esac
    return 1
}
