/*
 * Holds the style sheet, the live script and the icon as constants inside the program and finds
 * them by path, so serving an asset reads no file. The script starts from the version in the
 * body's data-version. Each poll books the next only after its own answer or failure, so polls do
 * not pile up. A click or a typed filter goes through go(), which loads the address as a plain
 * page if the fetch fails. The click listener sits on the document because the links inside the
 * live element are replaced with it.
 */
#include "receiver/web_assets.h"

namespace receiver {

namespace {

// The selectors are a contract with the code that writes the pages. The classes over and under
// come from DifferencesChart, and aria-sort from the sorted column's header. The data-standing
// values must match the text of StandingName letter for letter, or those rows lose their colour.
// The rule colours the last cell of the row, so it falls on the difference when the table has no
// costs and on the value when it has them. Navigation marks its current link with aria-current
// "page" and the kinds with "true", so the two rules do not mix.
constexpr std::string_view kStyle = R"css(
:root { --ink: #1d2430; --soft: #5b6576; --line: #d9dee7; --paper: #ffffff; --band: #f3f5f9;
        --over: #2f7d4f; --under: #b3432f; --accent: #2456a6; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.45 system-ui, -apple-system, "Segoe UI", "DejaVu Sans", sans-serif;
       color: var(--ink); background: var(--paper); }
header { display: flex; flex-wrap: wrap; align-items: center; gap: 0.5rem 1.5rem; padding: 0.6rem 1.5rem;
         background: var(--band); border-bottom: 1px solid var(--line); }
.brand { margin: 0; font-weight: 600; }
.brand .database { font-weight: 400; color: var(--soft); margin-left: 0.4rem; }
nav { display: flex; gap: 1rem; flex-wrap: wrap; }
nav a { color: var(--accent); text-decoration: none; padding: 0.15rem 0; }
nav a[aria-current="page"] { color: var(--ink); border-bottom: 2px solid var(--accent); }
.status { margin: 0 0 0 auto; color: var(--soft); font-size: 0.85rem; }
.status[data-state="live"]::before { content: "● "; color: var(--over); }
.status[data-state="lost"]::before { content: "● "; color: var(--under); }
main, .filter, footer { padding: 0 1.5rem; max-width: 1100px; }
h1 { font-size: 1.35rem; margin: 1.2rem 0 0.8rem; }
h2 { font-size: 1.05rem; margin: 1.6rem 0 0.6rem; }
.figures { display: flex; flex-wrap: wrap; gap: 0.8rem; }
.figure { border: 1px solid var(--line); border-radius: 6px; padding: 0.5rem 0.9rem; min-width: 8.5rem; }
.figure .value { display: block; font-size: 1.45rem; font-weight: 600; font-variant-numeric: tabular-nums; }
.figure .name { color: var(--soft); font-size: 0.85rem; }
.progress { display: grid; grid-template-columns: 10rem minmax(8rem, 24rem) auto; gap: 0.8rem; align-items: center;
            margin: 0.4rem 0; }
progress { width: 100%; height: 0.9rem; }
.standings, .kinds { list-style: none; padding: 0; display: flex; flex-wrap: wrap; gap: 0.4rem 1.2rem; }
.standings a, td.code a { color: var(--accent); text-decoration: none; }
.standings a:hover, td.code a:hover { text-decoration: underline; }
.kinds a { text-decoration: none; color: var(--accent); padding: 0.2rem 0.5rem; border-radius: 4px; }
.kinds a[aria-current="true"] { background: var(--band); color: var(--ink); font-weight: 600; }
.kinds .count { color: var(--soft); font-variant-numeric: tabular-nums; }
table { border-collapse: collapse; margin: 0.4rem 0 1rem; }
th, td { padding: 0.28rem 0.7rem; border-bottom: 1px solid var(--line); text-align: left; vertical-align: top; }
th { font-weight: 600; background: var(--band); }
th a { color: inherit; text-decoration: none; }
th[aria-sort] a { color: var(--accent); }
.num { text-align: right; font-variant-numeric: tabular-nums; }
td.code, td.hash, .code { font-family: ui-monospace, "DejaVu Sans Mono", monospace; }
tr[data-standing="over"] td:last-child, tr[data-standing="not expected"] td:last-child { color: var(--over); }
tr[data-standing="under"] td:last-child, tr[data-standing="not counted"] td:last-child { color: var(--under); }
.flag { color: var(--under); font-size: 0.9rem; }
.hint { color: var(--soft); }
.filter { margin-top: 1rem; display: flex; gap: 0.5rem; align-items: center; }
.filter input { font: inherit; padding: 0.25rem 0.5rem; width: 16rem; }
.shown { color: var(--soft); }
figure.chart { margin: 0.5rem 0 1rem; max-width: 820px; }
figure.chart svg { width: 100%; height: auto; }
figure.chart figcaption { color: var(--soft); font-size: 0.85rem; }
.chart .axis { stroke: var(--soft); stroke-width: 1; }
.chart .bar.over rect { fill: var(--over); }
.chart .bar.under rect { fill: var(--under); }
.chart text { font-size: 12px; fill: var(--ink); }
.chart text.code { font-family: ui-monospace, "DejaVu Sans Mono", monospace; }
.chart .bar:hover rect { opacity: 0.75; }
footer { color: var(--soft); font-size: 0.8rem; margin: 2rem 0 1rem; }
)css";

// The live part of the pages. Every second it asks /api/version whether
// the database changed; when it did, it fetches the page again and puts its
// new <main id="live"> in place of the old one: no reload, so the scroll,
// the filter being typed and the sort stay as they were. Links marked
// data-live (the sortable columns, the kinds) and the filter of the
// differences page fetch their page the same way, and keep the address in
// the history. Without JavaScript the same links and the form load pages.
constexpr std::string_view kScript = R"js('use strict';
(() => {
  const every = 1000;
  const status = document.getElementById('live-status');
  let version = document.body.dataset.version;
  let fetching = null;

  function say(text, state) {
    if (!status) return;
    status.textContent = text;
    status.dataset.state = state;
  }

  async function show(url, remember) {
    const response = await fetch(url, { cache: 'no-store', credentials: 'same-origin' });
    if (!response.ok) throw new Error('status ' + response.status);
    const page = new DOMParser().parseFromString(await response.text(), 'text/html');
    const fresh = page.getElementById('live');
    const old = document.getElementById('live');
    if (!fresh || !old) throw new Error('not a page of the view');
    old.replaceWith(document.adoptNode(fresh));
    version = page.body.dataset.version;
    document.body.dataset.version = version;
    if (remember) history.replaceState(null, '', url);
    say('live · updated ' + new Date().toLocaleTimeString(), 'live');
  }

  function go(url, remember) {
    fetching = show(url, remember).catch(() => { location.href = url; }).finally(() => { fetching = null; });
    return fetching;
  }

  async function poll() {
    try {
      const response = await fetch('/api/version', { cache: 'no-store', credentials: 'same-origin' });
      if (!response.ok) throw new Error('status ' + response.status);
      const now = String((await response.json()).version);
      if (now !== version && !fetching) await show(location.href, false);
      else if (status && status.dataset.state !== 'live') say('live', 'live');
    } catch (e) {
      say('no answer from the view: retrying', 'lost');
    }
    setTimeout(poll, every);
  }

  document.addEventListener('click', (event) => {
    const link = event.target.closest && event.target.closest('a[data-live]');
    if (!link || event.button !== 0 || event.ctrlKey || event.metaKey || event.shiftKey || event.altKey) return;
    event.preventDefault();
    go(link.href, true);
  });

  const filter = document.getElementById('filter');
  if (filter) {
    const text = filter.querySelector('input[name="q"]');
    const target = () => {
      const url = new URL(location.href);
      if (text.value) url.searchParams.set('q', text.value); else url.searchParams.delete('q');
      url.searchParams.delete('limit');
      return url.href;
    };
    let timer = 0;
    text.addEventListener('input', () => {
      clearTimeout(timer);
      timer = setTimeout(() => go(target(), true), 200);
    });
    filter.addEventListener('submit', (event) => {
      event.preventDefault();
      clearTimeout(timer);
      go(target(), true);
    });
  }

  say('live', 'live');
  setTimeout(poll, every);
})();
)js";

// A 16 by 16 drawing of six vertical strokes on a rounded square. The fill repeats the style
// sheet's accent colour as a literal, because an SVG loaded as a file of its own cannot see the
// page's CSS variables; change both together.
constexpr std::string_view kIcon =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect width="16" height="16" rx="3" fill="#2456a6"/><path d="M3 4v8M5 4v8M6.5 4v8M9 4v8M10.5 4v8M13 4v8" stroke="#fff" stroke-width="1"/></svg>)svg";

// The views point at string literals, which live as long as the program, so an entry owns nothing.
// The charset belongs to the type of the first two: the style sheet holds a bullet and the script
// a middle dot, both outside ASCII. Under the nosniff header of SafetyHeaders a browser refuses a
// script or style sheet served with the wrong type, so a new entry needs its exact one.
constexpr Asset kAssets[] = {
    {"/assets/style.css", "text/css; charset=utf-8", kStyle},
    {"/assets/live.js", "text/javascript; charset=utf-8", kScript},
    {"/assets/icon.svg", "image/svg+xml", kIcon},
};

}  // namespace

// The whole path must match, letter case included, and a query string must be cut off first:
// "/assets/live.js" is found, "/assets/live.js?v=2" is not. Only the table is searched, so no path
// can reach a file on disk. The result points into the table and must not be freed.
const Asset* FindAsset(std::string_view path) {
  // Taken by reference, since the address of the entry itself is returned; the address of a copy
  // would dangle once the function ends.
  for (const Asset& a : kAssets)
    if (a.path == path) return &a;
  // An unknown path is an ordinary outcome, so the caller has to test the pointer before reading
  // the type or the body.
  return nullptr;
}

}  // namespace receiver
