#!/usr/bin/env python3
"""End-to-end scenarios: tolvex-reader-e2e in a real X server against
tolvex-emulator on a pseudo-terminal, in real time, one capability each.

    run_e2e.py SCENARIO --reader BIN --emulator BIN --out DIR [--docs DIR [--update-docs]]

Exit code 0 when the scenario passed, 1 when it failed, 77 when this machine
has no Xvfb, xdotool or ImageMagick."""

import argparse
import filecmp
import os
import shutil
import signal
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from e2e_session import RED, WHITE, YELLOW, Failure, Session, missing_tools

SKIP = 77
SERIAL = "5A5A0001"
VERSION = "03.60-07"
EMULATOR_ARGS = ["--serial", SERIAL, "--version", VERSION]
# The reader of a scenario that needs another line than 19200,e,8,1.
SCENARIO_EMULATOR_ARGS = {"slow_template": ["--settings-index", "3", "--latency-ms", "16"]}
MONITOR_CAPTION = "Read ID (Change to RS485 Mode)"
SCAN_COMMANDS = ["I00B", "I00V", "I00A"]
# 256 characters: one whole template block.
BLOCK = "0123456789ABCDEF" * 16


def scan(s, after_trace=0):
    """Clicks Scan Reader and waits for the reader to be found on COM1.
    Returns the trace index past the scan's commands."""
    mark = s.mark()
    s.click("btnScan")
    s.expect("pnMsg", "Get Reader Ok : #1", after=mark)
    s.wait_ready()
    return s.expect_heard(SCAN_COMMANDS, after=after_trace)


def operation(s, button, ok_text):
    """Clicks an operation's button and waits for its Ok report."""
    mark = s.mark()
    s.click(button)
    s.expect("pnMsg", ok_text, after=mark)
    s.wait_ready()


def scenario_scan(s, args):
    s.expect("pnMsg", "Start Scan Reader")
    s.expect_colour("shComm", RED)
    scan(s)
    s.expect_colour("shComm", YELLOW, steady_ms=450)
    s.expect("pnSerial", "S/N : " + SERIAL)
    s.expect("pnVersion", "VER : " + VERSION)
    s.expect("pnID", "01")
    if [c for c, _ in s.trace()] != SCAN_COMMANDS:
        raise Failure(f"a first scan that finds COM1 sends only {SCAN_COMMANDS}: {s.trace()}")
    shot = os.path.join(args.out, args.shot_name)
    s.screenshot(shot)
    if args.docs:
        # A test run only compares: the picture in the docs changes when a
        # person runs scripts/update-screenshots.
        shown = os.path.join(args.docs, args.shot_name)
        if not os.path.exists(shown) or not filecmp.cmp(shot, shown, shallow=False):
            if args.update_docs:
                shutil.copyfile(shot, shown)
                print(f"updated {shown}")
            else:
                print(f"note: {shot} differs from {shown}; scripts/update-screenshots "
                      "copies it there")


def scenario_set_id(s, args):
    done = scan(s)
    s.click("sbID", x=-6)  # the right arrow: one up
    s.expect("pnID", "02")
    s.key("Right")  # the click left the keyboard focus on the scroll bar
    s.expect("pnID", "03")
    operation(s, "btnID", "Set Reader ID Ok.")
    done = s.expect_heard(["I00B", "I00C" + SERIAL + "03"], after=done)
    if "address=03" not in s.control("state"):
        raise Failure("the reader did not take address 03")
    # The reader now answers with its new address.
    s.click("sbID", x=6)
    s.expect("pnID", "02")
    scan(s, after_trace=done)
    s.expect("pnID", "03")


def scenario_baud_rate(s, args):
    done = scan(s)
    s.click("cmbBaudRate")
    s.wait_popup()
    # 19200,e,8,1 is chosen; 115200,n,8,1 is five items further down.
    s.key(*["Down"] * 5, "Return")
    s.expect("cmbBaudRate", "115200,n,8,1")
    operation(s, "btnBaudRate", "Set Reader Baud Rate Ok.")
    done = s.expect_heard(["I00B", "I00EA"], after=done)
    if "settings=10" not in s.control("state"):
        raise Failure("the reader did not take 115200,n,8,1")
    # The quick re-check finds the reader at the new settings at its first
    # probe: nothing is heard at the old ones, no full search follows.
    done = scan(s, after_trace=done)
    heard = [c for c, _ in s.trace()]
    if heard[done - 3:] != SCAN_COMMANDS:
        raise Failure(f"the scan after the change sent {heard[done - 3:]}")
    s.expect("cmbBaudRate", "115200,n,8,1")
    s.expect_colour("shComm", YELLOW, steady_ms=450)


def scenario_network(s, args):
    """The scan and a baud change with COM1 a URL file naming ser2net."""
    done = scan(s)
    s.expect("pnSerial", "S/N : " + SERIAL)
    s.click("cmbBaudRate")
    s.wait_popup()
    s.key(*["Down"] * 5, "Return")  # 19200,e,8,1 -> 115200,n,8,1
    s.expect("cmbBaudRate", "115200,n,8,1")
    operation(s, "btnBaudRate", "Set Reader Baud Rate Ok.")
    done = s.expect_heard(["I00B", "I00EA"], after=done)
    if "settings=10" not in s.control("state"):
        raise Failure("the reader did not take 115200,n,8,1")
    # ser2net set the new rate for the program: the reader hears it there.
    scan(s, after_trace=done)
    s.expect("cmbBaudRate", "115200,n,8,1")
    if "I00B yes baud=115200" not in s._read(s.trace_path):
        raise Failure("the reader heard no probe at 115200 through ser2net")


def scenario_network_tls(s, args):
    """The scan with COM1 a URL file naming ser2net over TLS (rfc2217s://)."""
    scan(s)
    s.expect("pnSerial", "S/N : " + SERIAL)


def scenario_monitor(s, args):
    done = scan(s)
    s.click("btnReadCard")
    s.expect("btnReadCard", "Cancel")
    s.expect_heard(["I00F"], after=done)
    s.control("card 0000ABCD")
    s.expect("pnCardID", "ID: : 0000043981  0000ABCD(H)")
    # The card lamp lights for a second after each report.
    s.expect_colour("shCard", YELLOW, timeout=1)
    s.click("btnReadCard")
    s.expect("btnReadCard", MONITOR_CAPTION)
    s.expect("pnCardID", "Card ID")
    s.expect("pnMsg", "Get Reader Ok : #1")
    s.expect_colour("shComm", YELLOW, steady_ms=450)
    s.expect_colour("shCard", WHITE)
    polls = len(s.trace())
    time.sleep(0.3)
    if len(s.trace()) != polls:
        raise Failure("the reader is still polled after Cancel")


def scenario_finger_id(s, args):
    done = scan(s)
    operation(s, "btnAdd", "Add FingerPrint Ok.")
    done = s.expect_heard(["I00B", "I00M000001"], after=done)
    if "enrolled=1" not in s.control("state"):
        raise Failure("the reader did not enrol record 1")
    s.replace_text("edCard", "0123456789ABCDEF")
    operation(s, "btnSetFingerID", "Set Finger ID Ok.")
    # The reader keeps the byte pairs in the reverse order.
    done = s.expect_heard(["I00B", "I01O0000010EFCDAB8967452301"], after=done)
    s.replace_text("edCard", "0")
    operation(s, "btnGetFingerID", "Get Finger ID Ok.")
    s.expect_heard(["I00B", "I00O000001"], after=done)
    s.expect("edCard", "0123456789ABCDEF")


def scenario_template(s, args):
    done = scan(s)
    s.click("sbFingerNo", x=-6)
    s.expect("pnFingerNo", "000002")
    s.replace_text("edF1", BLOCK)
    operation(s, "btnPutTemplate", "Write Template Ok.")
    zeros = "0" * 255  # what edF2 and edF3 hold from the start
    done = s.expect_heard(["I00L0", "I00P0000021" + BLOCK, "I00P0000022" + zeros,
                           "I00P0000023" + zeros, "I00L1"], after=done)
    # Read record 2 back over a changed edit, then write it to record 3.
    s.replace_text("edF1", "0")
    operation(s, "btnGetTemplate", "Read Finger Template Ok.")
    done = s.expect_heard(["I00L0", "I00P0000020", "I00P0000021", "I00P0000022",
                           "I00P0000023", "I00L1"], after=done)
    s.expect("edF1", BLOCK)
    s.click("sbFingerNo", x=-6)
    s.expect("pnFingerNo", "000003")
    operation(s, "btnPutTemplate", "Write Template Ok.")
    s.expect_heard(["I00L0", "I00P0000031" + BLOCK], after=done)


def scenario_double_click(s, args):
    """A second click on Set Reader ID while the operation runs (150 ms
    after the first) or during its closing beep (400 ms after) runs
    nothing: input made while the window is disabled is discarded."""
    done = scan(s)
    for second_after in (0.15, 0.4):
        s.click("btnID", again_after=second_after)
        done = s.expect_heard(["I00B", "I00C" + SERIAL + "01"], after=done)
        time.sleep(0.8)  # a second operation would have begun by now
        s.wait_ready()
        s.expect("pnMsg", "Set Reader ID Ok.")
        if len(s.trace()) != done:
            raise Failure(f"the click {second_after * 1000:.0f} ms after the first ran again: "
                          f"{s.trace()[done:]}")
    # A click after the operation has ended runs as usual.
    s.click("btnID")
    s.expect_heard(["I00B", "I00C" + SERIAL + "01"], after=done)


def scenario_monitor_hold(s, args):
    """The ID monitor goes on while the operator holds the sbFingerNo arrow
    and the reader answers each poll 150 ms late. On Windows the held arrow
    keeps the message pump in the scroll bar's own loop for as long as it
    is held; replies that arrived meanwhile are taken when it returns."""
    done = scan(s)
    if not s.control("fault delay:I00F,ms=150").startswith("fault"):
        raise Failure("the emulator took no delay fault")
    s.click("btnReadCard")
    s.expect("btnReadCard", "Cancel")
    s.expect_heard(["I00F"], after=done)
    # Three holds, so that at least one falls on a poll's wait for its reply.
    for _ in range(3):
        s.hold("sbFingerNo", x=-6, seconds=0.6)
        time.sleep(0.1)
    polls = len(s.trace())
    time.sleep(0.5)
    s.mark()  # takes in what the window has shown
    if s.shown.get("pnMsg") == "Reader Not Find.":
        raise Failure("the monitor ended while the arrow was held")
    if len(s.trace()) == polls:
        raise Failure(f"the reader is no longer polled; the window shows {s.shown.get('pnMsg')!r}")
    s.expect("btnReadCard", "Cancel")
    s.click("btnReadCard")
    s.expect("btnReadCard", MONITOR_CAPTION)
    s.expect("pnMsg", "Get Reader Ok : #1")


def scenario_slow_template(s, args):
    """A template write to a reader at 9600,e,8,1 through a USB adapter's
    16 ms bursts: each block request is 306 ms on the wire, and the reader
    hears it only once its last byte is in. A pseudo-terminal carries no
    parity, so the scan finds the reader at the first 9600 setting,
    9600,n,8,1 (278 ms for the program)."""
    s.click("chkLock", x=8)  # "Lock" holds the scan at 19200,e,8,1 until cleared
    s.click("btnScan")
    s.expect("pnMsg", "Get Reader Ok : #1", timeout=30)
    s.wait_ready()
    s.expect("cmbBaudRate", "9600,n,8,1")
    done = len(s.trace())
    s.replace_text("edF1", BLOCK)
    operation(s, "btnPutTemplate", "Write Template Ok.")
    s.expect_heard(["I00L0", "I00P0000011" + BLOCK], after=done)


def scenario_keys(s, args):
    """Enter on a control that is not a button clicks the default button,
    Scan Reader; Alt+I, marked in two captions, clicks the first of them in
    creation order, Set Reader ID, and not Read ID."""
    s.click("sbID", x=-6)  # the keyboard focus goes to the scroll bar
    s.expect("pnID", "02")
    mark = s.mark()
    s.key("Return")
    s.expect("pnMsg", "Get Reader Ok : #1", after=mark)
    s.wait_ready()
    done = s.expect_heard(SCAN_COMMANDS)
    s.expect("pnID", "01")  # the scan set the scroll bar to the reader's address
    mark = s.mark()
    s.key("alt+i")
    s.expect("pnMsg", "Set Reader ID Ok.", after=mark)
    s.wait_ready()
    s.expect_heard(["I00B", "I00C" + SERIAL + "01"], after=done)
    s.expect("btnReadCard", MONITOR_CAPTION)


def scenario_exit(s, args):
    s.click("btnExit")
    try:
        code = s.reader.wait(5)
    except Exception:
        raise Failure("the program is still running 5 s after Exit") from None
    if code != 0:
        raise Failure(f"the program ended with exit code {code}")


def scenario_sigterm(s, args):
    """SIGTERM while the monitor holds the port: the monitor stops as at a
    click, the port closes and its lock file goes, and the program ends."""
    done = scan(s)
    s.click("btnReadCard")
    s.expect("btnReadCard", "Cancel")
    s.expect_heard(["I00F"], after=done)
    lock_dir = os.path.join(s.workdir, "lock")
    if not os.listdir(lock_dir):
        raise Failure("the monitor holds the port without a lock file")
    s.reader.send_signal(signal.SIGTERM)
    try:
        code = s.reader.wait(5)
    except Exception:
        raise Failure("the program is still running 5 s after SIGTERM") from None
    if code != 0:
        raise Failure(f"the program ended with exit code {code} after SIGTERM")
    if os.listdir(lock_dir):
        raise Failure(f"lock files left after SIGTERM: {os.listdir(lock_dir)}")


SCENARIOS = {name[len("scenario_"):]: f for name, f in globals().items()
             if name.startswith("scenario_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--reader", required=True)
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--out", required=True,
                        help="window.png, and SCENARIO-failed.png when a check fails")
    parser.add_argument("--docs", help="where the docs keep window.png, to compare with")
    parser.add_argument("--update-docs", action="store_true",
                        help="copy the scan scenario's picture into --docs when it differs")
    parser.add_argument("--wine-prefix",
                        help="run the Windows program (--reader *.exe) under Wine in this prefix")
    parser.add_argument("--shot-name", default="window.png",
                        help="the name of the scan scenario's picture in --out and --docs")
    args = parser.parse_args()
    if args.reader.lower().endswith(".exe") and not args.wine_prefix:
        args.wine_prefix = os.environ.get("WINEPREFIX")
        if not args.wine_prefix:
            print("a Windows program needs --wine-prefix or WINEPREFIX")
            return 1

    missing = missing_tools()
    networked = {"network": True, "network_tls": "tls"}.get(args.scenario, False)
    if networked and not os.access("/usr/sbin/ser2net", os.X_OK):
        missing.append("ser2net")
    if missing:
        print("skipped: not installed: " + ", ".join(missing))
        return SKIP
    # Stopped from outside with SIGTERM: the same clean-up as after a failure.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    os.makedirs(args.out, exist_ok=True)
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix=f"tolvex-e2e-{args.scenario}-") as work:
        emulator_args = EMULATOR_ARGS + SCENARIO_EMULATOR_ARGS.get(args.scenario, [])
        session = Session(args.reader, args.emulator, work, emulator_args, args.wine_prefix,
                          ser2net=networked)
        try:
            with session:
                try:
                    SCENARIOS[args.scenario](session, args)
                except Failure:
                    # What the window looked like when the check gave up.
                    try:
                        shot = os.path.join(args.out, f"{args.scenario}-failed.png")
                        session.screenshot(shot)
                    except Exception:  # the window may be gone: the report still counts
                        pass
                    raise
        except Failure as e:
            print(f"FAILED {args.scenario}: {e}\n{session.report()}")
            return 1
    print(f"passed {args.scenario} in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
