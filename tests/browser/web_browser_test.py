#!/usr/bin/python3
"""velmo-receive web in a real browser: headless Chromium against the view of
a stock-take that the real `serve` recorded from known frames (the README's
three terminals and book).

    web_browser_test.py --receive PATH --out DIR [--docs DIR] TEST

TEST is one of the functions below whose name starts with test_. The
overview test saves its screenshots in DIR; with VELMO_REGENERATE=1 and
--docs it writes them into the docs instead (scripts/regenerate).
Exit status 0 passed, 1 failed, 77 skipped (Chromium, its driver or
Selenium missing: scripts/install-deps installs them).
"""
import argparse
import os
import shutil
import sqlite3
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stocktake_support as st  # noqa: E402

TERMINALS = {
    "shelf-A": [("8001234567890", "12"), ("8001234567891", "3.5"), ("8009999000012", "1")],
    "shelf-B": [("8001234567890", "8"), ("8001234567892", "40")],
    "back-room": [("8001234567891", "0.5"), ("8001234567892", "2"), ("8005555000001", "6")],
}
BOOK = ("code,quantity\n8001234567890,20\n8001234567891,3\n8001234567892,42\n8007777000003,5\n"
        "8009999000012,1\n")
SHOWN = "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;"
CODES = "return [...document.querySelectorAll('table.differences tbody td.code')].map(e => e.textContent);"


class Case:
    """A scratch directory, the stock-take, the view and the browser of one
    test, all ended when it ends."""

    def __init__(self, args):
        self.args = args
        self.directory = tempfile.mkdtemp(prefix="velmo-browser-")
        self.book = os.path.join(self.directory, "book.csv")
        with open(self.book, "w") as f:
            f.write(BOOK)
        self.stocktake = None
        self.db = None
        self.view = None
        self.driver = None

    def record(self, labels=tuple(TERMINALS)):
        self.stocktake = st.StockTake(self.args.receive, self.directory, list(labels))
        self.db = self.stocktake.db
        for label in labels:
            if label in TERMINALS:
                self.stocktake.send(label, TERMINALS[label])

    def open_view(self, extra=None, env=None):
        extra = ["--expected", self.book] if extra is None else extra
        self.view = st.View(self.args.receive, self.directory, self.db, extra, env)
        self.driver = st.browser(self.directory)
        return self.driver

    def shown(self, selector):
        return self.driver.execute_script(SHOWN, selector)

    def no_policy_violations(self):
        for entry in self.driver.get_log("browser"):
            assert "Content Security Policy" not in entry["message"], entry["message"]

    def close(self):
        for end in (lambda: self.driver and self.driver.quit(), lambda: self.view and self.view.stop(),
                    lambda: self.stocktake and self.stocktake.stop()):
            try:
                end()
            except Exception:  # noqa: BLE001 - the first failure is the one reported
                traceback.print_exc()
        shutil.rmtree(self.directory, ignore_errors=True)


def test_overview_shows_the_count_against_the_book(case):
    case.record()
    # The times of the transfers fixed, so that the screenshots stay the same.
    case.stocktake.stop()
    with sqlite3.connect(case.stocktake.db) as db:
        for n, (i,) in enumerate(db.execute("SELECT id FROM transfers ORDER BY id").fetchall()):
            db.execute("UPDATE transfers SET received_at = ? WHERE id = ?", ("2026-12-23T13:33:1%dZ" % n, i))
    case.stocktake = None
    env = dict(os.environ, TZ="UTC")
    d = case.open_view(env=env)
    d.get(case.view.base + "/")
    st.wait_until("the overview", lambda: case.shown('[data-figure="transfers"]'))
    figures = {k: case.shown('[data-figure="%s"]' % k) for k in
               ("transfers", "labels", "codes", "readings", "total", "codes-of-book", "quantity-of-book",
                "net-variance", "absolute-variance", "over", "under", "not-counted", "not-expected", "matching")}
    assert figures == {"transfers": "3", "labels": "3", "codes": "5", "readings": "8", "total": "73",
                       "codes-of-book": "4 of 5 (80 %)", "quantity-of-book": "67 of 71 (94 %)",
                       "net-variance": "+2", "absolute-variance": "12", "over": "1", "under": "0",
                       "not-counted": "1", "not-expected": "1", "matching": "3"}, figures
    rows = d.execute_script("return [...document.querySelectorAll('table.labels tbody tr')]"
                            ".map(r => [...r.cells].slice(0, 6).map(c => c.textContent).join('|'));")
    assert rows == ["back-room|1|3|3|8.5|2026-12-23 13:33:12", "shelf-A|1|3|3|16.5|2026-12-23 13:33:10",
                    "shelf-B|1|2|2|48|2026-12-23 13:33:11"], rows
    bars = d.execute_script("return document.querySelector('figure.chart svg').dataset.bars")
    assert bars == "3", bars
    case.no_policy_violations()
    pictures = case.args.out
    if os.environ.get("VELMO_REGENERATE") and case.args.docs:
        pictures = case.args.docs
    os.makedirs(pictures, exist_ok=True)
    # Pictures of a page at rest: its script has started and said so.
    st.wait_until("the live status", lambda: case.shown("#live-status") == "live")
    d.save_screenshot(os.path.join(pictures, "overview.png"))
    d.get(case.view.base + "/differences")
    st.wait_until("the differences", lambda: d.execute_script(CODES))
    st.wait_until("the live status", lambda: case.shown("#live-status") == "live")
    case.no_policy_violations()
    d.save_screenshot(os.path.join(pictures, "differences.png"))


def test_differences_sort_and_filter_in_place(case):
    case.record()
    d = case.open_view()
    d.get(case.view.base + "/differences")
    d.execute_script("window.velmoStayed = 1;")
    # Largest differences first: +6 (not expected), -5 (not counted), +1.
    assert st.wait_until("rows", lambda: d.execute_script(CODES)) == ["8005555000001", "8007777000003",
                                                                       "8001234567891"]
    by = lambda key: d.find_element("css selector", 'th a[data-sort="%s"]' % key)  # noqa: E731
    by("code").click()
    st.wait_until("rows by code", lambda: d.execute_script(CODES) == ["8001234567891", "8005555000001",
                                                                        "8007777000003"])
    assert "sort=code" in d.current_url, d.current_url
    by("code").click()
    st.wait_until("rows by code, backwards", lambda: d.execute_script(CODES) == ["8007777000003", "8005555000001",
                                                                                   "8001234567891"])
    by("difference").click()
    st.wait_until("rows by difference", lambda: d.execute_script(CODES) == ["8005555000001", "8001234567891",
                                                                              "8007777000003"])
    text = d.find_element("css selector", "#filter-text")
    text.send_keys("0000")
    st.wait_until("the filter", lambda: d.execute_script(CODES) == ["8005555000001", "8007777000003"])
    assert text.get_attribute("value") == "0000"
    assert "q=0000" in d.current_url and "sort=difference" in d.current_url, d.current_url
    d.find_element("css selector", 'ul.kinds a[href*="kind=not-counted"]').click()
    st.wait_until("the codes not counted holding 0000", lambda: d.execute_script(CODES) == ["8007777000003"])
    assert "kind=not-counted" in d.current_url and "q=0000" in d.current_url, d.current_url
    assert d.execute_script("return window.velmoStayed") == 1, "the page was loaded again"
    case.no_policy_violations()


def test_a_new_transfer_shows_without_a_reload(case):
    case.record()
    d = case.open_view()
    d.get(case.view.base + "/")
    st.wait_until("the overview", lambda: case.shown('[data-figure="transfers"]') == "3")
    st.wait_until("the live status", lambda: case.shown("#live-status") == "live")
    d.execute_script("window.velmoStayed = 1;")
    case.stocktake.send("shelf-A", [("8007777000003", "5")])
    committed = time.monotonic()
    st.wait_until("the fourth transfer on the page", lambda: case.shown('[data-figure="transfers"]') == "4")
    delay = time.monotonic() - committed
    assert case.shown('[data-figure="not-counted"]') == "0"
    assert d.execute_script("return window.velmoStayed") == 1, "the page was loaded again"
    assert case.shown("#live-status").startswith("live · updated"), case.shown("#live-status")
    print("the new transfer showed %.2f s after serve printed it (the page asks every second)" % delay)


def test_a_hostile_code_is_text_and_runs_nothing(case):
    code = "<img src=x onerror=window.velmoRan=1>"
    label = "\"><svg onload=window.velmoRan=2>"
    case.record(labels=["shelf-A", label])
    case.stocktake.send(label, [(code, "2")])
    d = case.open_view()
    for path in ("/", "/differences?kind=not-expected", "/transfers"):
        d.get(case.view.base + path)
        st.wait_until(path, lambda: d.find_element("tag name", "main").text)
    d.get(case.view.base + "/differences?kind=not-expected")
    st.wait_until("the code as text", lambda: code in d.find_element("tag name", "main").text)
    d.find_element("css selector", "td.code a").click()
    st.wait_until("the code's page", lambda: case.shown('[data-figure="code"]') == code)
    assert label in d.find_element("tag name", "main").text
    d.get(case.view.base + "/")
    st.wait_until("the label as text", lambda: label in d.find_element("tag name", "main").text)
    assert d.execute_script("return window.velmoRan") is None, "a code or label ran as script"
    assert d.execute_script("return document.querySelectorAll('img, [onerror], [onload]').length") == 0
    case.no_policy_violations()


def test_off_loopback_the_token_is_asked(case):
    case.record(labels=["shelf-A"])
    # Listening on every address: the view makes a token and prints it.
    web = st.Program([case.args.receive, "web", "--db", case.stocktake.db, "--listen", "0.0.0.0:0"],
                     case.directory, "web-any")
    try:
        url = st.wait_until("the address", lambda: "token=" in web.out() and web.out().strip())
        port = int(url.split("/")[2].rsplit(":", 1)[1])
        token = url.split("token=", 1)[1]
        base = "http://127.0.0.1:%d" % port
        d = st.browser(case.directory)
        case.driver = d
        d.get(base + "/")
        body = st.wait_until("the answer", lambda: d.find_element("tag name", "body").text)
        assert body.startswith("401 "), body
        d.get(base + "/differences?token=wrong" + token)
        assert d.find_element("tag name", "body").text.startswith("401 ")
        d.get(base + "/?token=" + token)
        st.wait_until("the overview", lambda: case.shown('[data-figure="transfers"]') == "1")
        assert d.current_url == base + "/", d.current_url  # the token left the address bar
        cookies = d.get_cookies()
        assert [(c["name"], c["httpOnly"], c["sameSite"]) for c in cookies] == [
            ("velmo_token_%d" % port, True, "Strict")], cookies
        assert d.execute_script("return document.cookie") == ""
        d.get(base + "/transfers")
        st.wait_until("a page by the cookie", lambda: d.find_element("tag name", "h1").text == "Transfers")
    finally:
        assert web.stop() == 0, web.err()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--receive", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--docs")
    parser.add_argument("test")
    args = parser.parse_args()
    test = globals().get(args.test)
    if not args.test.startswith("test_") or test is None:
        print("no test " + args.test, file=sys.stderr)
        return 2
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("SKIP: python3-selenium is not installed (scripts/install-deps)")
        return 77
    if not (os.path.exists("/usr/bin/chromedriver") and shutil.which("chromium")):
        print("SKIP: chromium and chromium-driver are not installed (scripts/install-deps)")
        return 77
    case = Case(args)
    try:
        test(case)
    except Exception:  # noqa: BLE001
        traceback.print_exc()
        for p in (case.stocktake and case.stocktake.serve, case.view and case.view.web):
            if p:
                print("--- standard error of", p.err_path, "\n" + p.err(), file=sys.stderr)
        return 1
    finally:
        case.close()
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
