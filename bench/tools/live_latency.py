#!/usr/bin/python3
"""How soon an open page of velmo-receive web shows a new transfer, for
bench/run: serve records frames into (a copy of) the benchmark's database
while headless Chromium keeps the overview open; for each frame, the time
from serve's line (the transfer is committed by then) to the page showing
one more transfer.

    live_latency.py --receive PATH --db FILE --book FILE [--frames N]

Prints: frames median_s max_s. Exit status 77 when Chromium or Selenium is
missing.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "browser"))
import stocktake_support as st  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--receive", required=True)
    parser.add_argument("--db", required=True)
    parser.add_argument("--book", required=True)
    parser.add_argument("--frames", type=int, default=5)
    args = parser.parse_args()
    directory = tempfile.mkdtemp(prefix="velmo-live-")
    stocktake = view = driver = None
    try:
        shutil.copy(args.db, os.path.join(directory, "count.db"))
        stocktake = st.StockTake(args.receive, directory, ["bench"])
        view = st.View(args.receive, directory, stocktake.db, ["--expected", args.book])
        driver = st.browser(directory)
        if driver is None:
            print("Chromium, its driver or Selenium is missing", file=sys.stderr)
            return 77
        shown = lambda: driver.execute_script(  # noqa: E731
            "const e = document.querySelector('[data-figure=\"transfers\"]'); return e ? e.textContent : null;")
        driver.get(view.base + "/")
        before = int(st.wait_until("the overview", shown, deadline=120))
        st.wait_until("the live status",
                      lambda: driver.execute_script("return document.getElementById('live-status').textContent")
                      == "live")
        delays = []
        for i in range(args.frames):
            readings = [("97%011d" % (i * 1000 + k), str(k % 5 + 1)) for k in range(100)]
            stocktake.send("bench", readings)
            committed = time.monotonic()
            st.wait_until("transfer %d on the page" % (before + i + 1), lambda: shown() == str(before + i + 1),
                          deadline=60, every=0.01)
            delays.append(time.monotonic() - committed)
        print("%d %.3f %.3f" % (len(delays), statistics.median(delays), max(delays)))
        return 0
    finally:
        if driver:
            driver.quit()
        if view:
            view.stop()
        if stocktake:
            stocktake.stop()
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
