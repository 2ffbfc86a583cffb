"""Stand-in setup driver of the engine package.

Speaks the supervisor's JSON-lines event stream on standard output and keeps the exit-code
contract (0 with ok true, 1 with ok false, 2 with failure class "bad_arguments"). A first launch
writes "engine-launch.json" and "install-receipt.json" for the stand-in engine beside this package.

Tests steer a run with "standin-driver-behaviour.json" in the data root:
  "lines":         list of texts printed as they are instead of the normal stream
  "exit":          exit code after "lines" (default 0)
  "failure_class": fail the run with this class (and "message") after the progress
  "notice":        also print a notice event with this code
  "hang":          true: after the output, keep running until stopped
  "progress_only": true: print the progress and stop (no files, no result), then hang
  "modes":         per-mode overrides, keyed "first_launch", "uninstall" or "prune_engines", laid
                   over the keys above for a run in that mode; an uninstall also takes
                   "failure_class", "message" and "unrecognized" (a list of texts)
"""

import argparse
import json
import os
import sys
import time

STEPS = [
    ("mac.engine_menu.setup_step_1", "Checking this copy"),
    ("mac.engine_menu.setup_step_2", "Copying the engine"),
    ("mac.engine_menu.setup_step_3", "Fetching libraries"),
    ("mac.engine_menu.setup_step_4", "Checking audio support"),
    ("mac.engine_menu.setup_step_5", "Fetching models"),
    ("mac.engine_menu.setup_step_6", "Starting the engine"),
]


def emit(event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


def result(mode, ok, code, **fields):
    event = {"event": "result", "mode": mode, "ok": ok}
    event.update({k: v for k, v in fields.items() if v is not None})
    emit(event)
    sys.exit(code)


def hang():
    while True:
        time.sleep(60)


def write_json_atomically(path, value):
    temp = path + ".tmp"
    with open(temp, "w", encoding="utf-8") as handle:
        json.dump(value, handle, indent=2)
        handle.write("\n")
    os.replace(temp, path)


def read_json(path):
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except (OSError, ValueError):
        return None


class BadArguments(Exception):
    pass


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise BadArguments(message)


def parse(argv):
    parser = Parser(add_help=False)
    modes = parser.add_mutually_exclusive_group(required=True)
    modes.add_argument("--first-launch", action="store_true")
    modes.add_argument("--uninstall", action="store_true")
    modes.add_argument("--prune-engines", action="store_true")
    parser.add_argument("--package")
    parser.add_argument("--repair", action="store_true")
    library = parser.add_mutually_exclusive_group()
    library.add_argument("--remove-library-data", action="store_true")
    library.add_argument("--keep-library-data", action="store_true")
    parser.add_argument("--progress", choices=["jsonl"], required=True)
    parser.add_argument("--data-root", required=True)
    parser.add_argument("--cache-root", required=True)
    parser.add_argument("--app-bundle")
    parser.add_argument("--port", type=int, default=6789)
    parser.add_argument("--audio-engine-port", type=int, default=6791)
    parser.add_argument("--image-port", type=int, default=6790)
    parser.add_argument("--trash-dir")
    parser.add_argument("--agent-dir")
    parser.add_argument("--label")
    args = parser.parse_args(argv)
    if args.first_launch and not args.package:
        raise BadArguments("--first-launch needs --package")
    return args


def read_account_base(package):
    """The account service the engine signs in against: "engine-account-base" in the package, one
    http(s) address, as the run lays it beside the engine; none when absent or not such an address."""
    try:
        with open(os.path.join(package, "engine-account-base"), encoding="utf-8") as f:
            base = f.read().strip()
    except OSError:
        return None
    if (base.startswith("http://") or base.startswith("https://")) and not any(c.isspace() for c in base):
        return base
    return None


def read_data_dir(package):
    """Where the engine keeps its state between runs: "engine-data-dir" in the package, one absolute
    folder path, as the run lays it beside the engine; none when absent or not such a path."""
    try:
        with open(os.path.join(package, "engine-data-dir"), encoding="utf-8") as f:
            folder = f.read().strip()
    except OSError:
        return None
    if os.path.isabs(folder) and not any(c in folder for c in "\n\r\0"):
        return folder
    return None


def first_launch(args, behaviour):
    package = os.path.abspath(args.package)
    manifest = read_json(os.path.join(package, "manifest.json")) or {}
    version = manifest.get("version", "unknown")
    commit = manifest.get("source_commit")
    receipt_path = os.path.join(args.data_root, "install-receipt.json")
    receipt = read_json(receipt_path)
    up_to_date = isinstance(receipt, dict) and receipt.get("version") == version \
        and receipt.get("source_commit") == commit

    for index, (key, label) in enumerate(STEPS, start=1):
        emit({"event": "progress", "step": index, "steps": len(STEPS), "label_key": key,
              "label": label, "fraction": round(index / len(STEPS), 4)})
        if index == 1 and behaviour.get("notice"):
            emit({"event": "notice", "code": behaviour["notice"], "level": "warning",
                  "message": behaviour.get("notice_message", "A notice from the stand-in driver.")})
    if behaviour.get("progress_only"):
        hang()

    failure = behaviour.get("failure_class")
    if failure:
        result("first_launch", False, 2 if failure == "bad_arguments" else 1, failure_class=failure,
               message=behaviour.get("message", "The stand-in driver was told to fail."),
               log=os.path.join(args.data_root, "Logs", "standin-driver.log"))

    logs = os.path.join(args.data_root, "Logs")
    os.makedirs(logs, exist_ok=True)
    engine = os.path.join(package, "backend", "bin", "tavolune-engine-standin")
    argv = [engine, "--port", str(args.port), "--image-port", str(args.image_port)]
    account_base = read_account_base(package)
    if account_base:
        argv += ["--account-base", account_base]
    data_dir = read_data_dir(package)
    if data_dir:
        argv += ["--data-dir", data_dir]
    write_json_atomically(os.path.join(args.data_root, "engine-launch.json"), {
        "schema": 1,
        "version": version,
        "argv": argv,
        "cwd": args.data_root,
        "env": {"QT_QPA_PLATFORM": "offscreen"},
        "stdout": os.path.join(logs, "engine-stdout.log"),
        "stderr": os.path.join(logs, "engine-stderr.log"),
        "port": args.port,
        "audio_engine_port": args.audio_engine_port,
        "image_port": args.image_port,
    })
    write_json_atomically(receipt_path, {
        "schema": 1,
        "version": version,
        "source_commit": commit,
        "app": args.app_bundle,
        "start_at_login": {"enabled": True},
    })
    result("first_launch", True, 0, up_to_date=up_to_date)


def uninstall(args, behaviour):
    failure = behaviour.get("failure_class")
    if failure:
        result("uninstall", False, 1, failure_class=failure,
               message=behaviour.get("message", "The stand-in driver was told to fail."))
    removed = []
    for name in ("engine-launch.json", "install-receipt.json"):
        path = os.path.join(args.data_root, name)
        if os.path.exists(path):
            os.remove(path)
            removed.append(path)
    result("uninstall", True, 0, removed=removed, unrecognized=behaviour.get("unrecognized", []))


def main(argv):
    try:
        args = parse(argv)
    except BadArguments as error:
        result("unknown", False, 2, failure_class="bad_arguments", message=str(error))
    os.makedirs(args.data_root, exist_ok=True)
    behaviour = read_json(os.path.join(args.data_root, "standin-driver-behaviour.json")) or {}
    mode = "first_launch" if args.first_launch else "uninstall" if args.uninstall else "prune_engines"
    modes = behaviour.get("modes")
    if isinstance(modes, dict) and isinstance(modes.get(mode), dict):
        behaviour = {k: v for k, v in behaviour.items() if k != "modes"}
        behaviour.update(modes[mode])

    if "lines" in behaviour:
        for line in behaviour["lines"]:
            sys.stdout.write(line + "\n")
        sys.stdout.flush()
        if behaviour.get("hang"):
            hang()
        sys.exit(int(behaviour.get("exit", 0)))
    if behaviour.get("hang"):
        hang()

    if args.first_launch:
        first_launch(args, behaviour)
    elif args.uninstall:
        uninstall(args, behaviour)
    else:
        result("prune_engines", True, 0)


if __name__ == "__main__":
    main(sys.argv[1:])
