# Sourced by the build scripts: a compiler cache shared by every clone of the
# repository on this machine (CCACHE_DIR, else ccache's own default), so a
# clean clone rebuilds only what changed. Sets the array `launcher` to the
# cmake options that use it, empty without ccache.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
