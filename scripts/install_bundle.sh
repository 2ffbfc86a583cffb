#!/usr/bin/env bash
# Lays out the application bundle from a build tree:
#   install_bundle.sh BUILD_DIR DEST_APP [ACCOUNT_BASE [ENGINE_DATA_DIR]]
# ACCOUNT_BASE: the account service the stand-in engine signs in against (the run's account stand-in).
# ENGINE_DATA_DIR: where the stand-in engine keeps its state between runs.
# An installed bundle whose files are all the same is left untouched; otherwise the whole bundle is
# replaced by a new folder moved into its place, which the running supervisor sees as a new bundle.
set -euo pipefail
build=$1
dest=$2
account_base=${3:-}
engine_data_dir=${4:-}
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

# The new bundle is laid out beside the installed one, on the same file system, so it can be moved
# into place.
mkdir -p "$(dirname "$dest")"
app=$(mktemp -d "$dest.new-XXXXXX")
trap 'rm -rf "$app"' EXIT
helper="$app/Contents/Library/LoginItems/Tavolune Engine.app"
package="$app/Contents/Resources/engine-package"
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
if [ -n "$engine_data_dir" ]; then
    printf '%s\n' "$engine_data_dir" > "$package/engine-data-dir"
fi
write_plist "$app/Contents/Info.plist" "Tavolune" "com.tavolune.app" "tavolune"
write_plist "$helper/Contents/Info.plist" "Tavolune Engine" "com.tavolune.app.engine" "morvant"
chmod 755 "$app"

# Every file's path, type and mode, then every file's content.
listing() {
    (cd "$1" && find . -printf '%p %y %m %l\n' | LC_ALL=C sort)
}
if [ -d "$dest" ] && [ "$(listing "$dest")" = "$(listing "$app")" ] && diff -rq --no-dereference "$dest" "$app" >/dev/null; then
    echo "unchanged $dest"
    exit 0
fi
if [ -e "$dest" ]; then
    old=$(mktemp -d "$dest.old-XXXXXX")
    mv "$dest" "$old/"
    mv "$app" "$dest"
    rm -rf "$old"
else
    mv "$app" "$dest"
fi
echo "installed $dest"
