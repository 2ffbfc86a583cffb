#!/usr/bin/env bash
# Lays out the application bundle from a build tree: install_bundle.sh BUILD_DIR DEST_APP [ACCOUNT_BASE]
# ACCOUNT_BASE: the account service the stand-in engine signs in against (the run's account stand-in).
set -euo pipefail
build=$1
app=$2
account_base=${3:-}
version=$(sed -n 's/^project(Tavolune VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")

write_plist() {   # path name identifier executable
    cat > "$1" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>CFBundleName</key>
    <string>$2</string>
    <key>CFBundleIdentifier</key>
    <string>$3</string>
    <key>CFBundleExecutable</key>
    <string>$4</string>
    <key>CFBundlePackageType</key>
    <string>APPL</string>
    <key>CFBundleShortVersionString</key>
    <string>$version</string>
    <key>CFBundleVersion</key>
    <string>1</string>
</dict>
</plist>
PLIST
}

helper="$app/Contents/Library/LoginItems/Tavolune Engine.app"
package="$app/Contents/Resources/engine-package"
rm -rf "$app"
mkdir -p "$app/Contents/MacOS" "$helper/Contents/MacOS" "$helper/Contents/Resources" "$package/backend/bin"
install -m 755 "$build/app/desktop/runner/tavolune" "$app/Contents/MacOS/tavolune"
install -m 755 "$build/app/desktop/morvant/morvant" "$helper/Contents/MacOS/morvant"
# The status item's icons, at 18x18 and 36x36 px.
install -m 644 "$(dirname "$0")"/../app/desktop/morvant/resources/MenuBarIcon*.png "$helper/Contents/Resources/"
install -m 755 "$build/tools/engine-standin/tavolune-engine-standin" "$package/backend/bin/tavolune-engine-standin"
if [ -d tools/engine-package ]; then
    cp -R tools/engine-package/. "$package/"
fi
if [ -n "$account_base" ]; then
    printf '%s\n' "$account_base" > "$package/engine-account-base"
fi
write_plist "$app/Contents/Info.plist" "Tavolune" "com.tavolune.app" "tavolune"
write_plist "$helper/Contents/Info.plist" "Tavolune Engine" "com.tavolune.app.engine" "morvant"
echo "installed $app"
