# Sourced by the scripts: the build folder of one configuration, so that a
# different compiler or option set never reuses another's CMake cache.
#   build/                      the default (system compiler, no options)
#   build-<tags>                otherwise, e.g. CXX=clang++ -DTARNWICK_FUZZ=ON
#                               gives build-clang-fuzz, -DTARNWICK_SANITIZE=ON
#                               build-asan, -DCMAKE_BUILD_TYPE=Release
#                               build-release; other arguments add a checksum
# $TARNWICK_BUILD_DIR, when set, is used as it stands.
# Usage: tarnwick_build_folder <root> [cmake configure arguments...]
tarnwick_build_folder() {
  local root=$1
  shift
  if [ -n "${TARNWICK_BUILD_DIR:-}" ]; then
    echo "$TARNWICK_BUILD_DIR"
    return
  fi
  local tags=() others=() compiler
  compiler=$(basename "${CXX:-c++}")
  case "$compiler" in
    c++ | g++) ;;
    clang++*) tags+=("clang${compiler#clang++}") ;;
    *) tags+=("$(echo "$compiler" | tr -c 'A-Za-z0-9.\n' '-')") ;;
  esac
  local argument name value
  for argument in "$@"; do
    case "$argument" in
      -D*=*)
        name=${argument#-D}
        name=${name%%=*}
        name=${name%%:*}
        value=${argument#*=}
        case "$name=${value^^}" in
          TARNWICK_SANITIZE=ON | TARNWICK_SANITIZE=TRUE | TARNWICK_SANITIZE=1) tags+=(asan) ;;
          TARNWICK_TSAN=ON | TARNWICK_TSAN=TRUE | TARNWICK_TSAN=1) tags+=(tsan) ;;
          TARNWICK_FUZZ=ON | TARNWICK_FUZZ=TRUE | TARNWICK_FUZZ=1) tags+=(fuzz) ;;
          TARNWICK_BENCH=OFF | TARNWICK_BENCH=FALSE | TARNWICK_BENCH=0) tags+=(nobench) ;;
          CMAKE_BUILD_TYPE=RELWITHDEBINFO) ;;
          CMAKE_BUILD_TYPE=*) tags+=("$(echo "$value" | tr 'A-Z' 'a-z')") ;;
          *) others+=("$argument") ;;
        esac
        ;;
      *) others+=("$argument") ;;
    esac
  done
  [ ${#others[@]} -eq 0 ] || tags+=("$(printf '%s\n' "${others[@]}" | cksum | cut -c1-6)")
  if [ ${#tags[@]} -eq 0 ]; then
    echo "$root/build"
  else
    local IFS=-
    echo "$root/build-${tags[*]}"
  fi
}
