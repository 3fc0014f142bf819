# Installs the Debian packages the project needs, only those that are missing.
# Sourced by scripts/run and scripts/test.
n4100_packages=(
  cmake g++ make pkg-config ccache
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev libgl-dev
  libssl-dev libgtest-dev
  clang libclang-rt-14-dev
  xvfb xauth
  qt6-translations-l10n
  python3
)

n4100_install_deps() {
  local missing=()
  for p in "${n4100_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
      echo "Missing packages and not root: run as root or install them: ${missing[*]}" >&2
      return 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

n4100_jobs() { nproc 2>/dev/null || echo 2; }

# The Debian package (./scripts/package): dpkg-shlibdeps (dpkg-dev) and file for
# the package's computed dependencies, lintian to check it; bash-completion and
# man-db for the tests of the completion and the manual pages.
n4100_packages+=(dpkg-dev file lintian bash-completion man-db)
