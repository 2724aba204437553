#!/usr/bin/env bash
# Builds tolvesca2 (Release), installs the LV2 and CLAP plug-ins for the current user and starts the
# standalone program.
set -euo pipefail
source "$(dirname "$0")/common.sh"

bash "$ROOT/scripts/install-deps.sh"
configure_and_build release Release -DTOLVESCA2_BUILD_TESTS=OFF

ARTEFACTS="$ROOT/build/release/tolvesca2_artefacts/Release"
mkdir -p "$HOME/.lv2"
rm -rf "$HOME/.lv2/tolvesca2.lv2"
cp -r "$ARTEFACTS/LV2/tolvesca2.lv2" "$HOME/.lv2/"
echo "Installed the LV2 plug-in to $HOME/.lv2/tolvesca2.lv2"

# A fresh file rather than overwriting one a running host may have mapped.
mkdir -p "$HOME/.clap"
rm -f "$HOME/.clap/tolvesca2.clap"
cp "$ARTEFACTS/CLAP/tolvesca2.clap" "$HOME/.clap/"
echo "Installed the CLAP plug-in to $HOME/.clap/tolvesca2.clap"

if [ -z "${DISPLAY:-}" ]; then
  echo "No display (DISPLAY is not set): the standalone program needs an X11 display to open its window."
  echo "Built: $ARTEFACTS/Standalone/tolvesca2"
  exit 0
fi

exec "$ARTEFACTS/Standalone/tolvesca2"
