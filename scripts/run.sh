#!/usr/bin/env bash
# Installs what is needed, builds, stages the program folder and runs the client's main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
echo "Program folder staged at $(pwd)/build/KESU:"
ls -l build/KESU
# The staged client data, read back through the launcher's own readers.
echo "Languages:"
build/bin/kesutool inf read langinfo build/KESU/Info/Langinfo.inf | grep -E '"(code|pageText2)"'
echo "Game catalog:"
build/bin/kesutool inf read gameinfo build/KESU/Info/gl_gameinfo.inf | grep -E '"(gameIndex|displayName)"'
# Until the launcher shell and the demo service exist, the main job is starting the chain:
# KESUStart opens KESULauncher beside it.
(cd /tmp && QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$OLDPWD/build/KESU/KESUStart")
echo "KESUStart ran; KESULauncher was started beside it."
