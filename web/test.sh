#!/usr/bin/env bash
# The playground's tests in a real browser: builds the page (web/build.sh) and the command-line
# programs whose image, listing, diagnostics and run it must match, then drives Debian's chromium
# headless through playwright-core (node's test runner). Without chromium every test skips and
# says so; under KORVEN_CI=1 a missing chromium is a failure. The screenshot of a run of hello is
# left in build/web-test/playground.png.
set -euo pipefail
cd "$(dirname "$0")/.."
web/build.sh
cmake --build build/web-native --target korven korven-list korven-run
node --test --test-reporter=tap web/tests/
