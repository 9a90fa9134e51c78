#!/usr/bin/env bash
# Usage: release.sh BASE PATH - lets the demo service at BASE answer the requests it holds for PATH
# (DemoService::Hold). The service's HTTP server takes a POST only with its length, so the POST
# carries an empty body (Content-Length: 0). Fails (curl's exit status) unless the service says 204.
set -euo pipefail
base=$1
path=$2
curl -fsS --data "" "$base/demo/release?path=$path" >/dev/null
