#!/usr/bin/env python3
"""Browser tests of the pictures: a real headless Chromium renders them.

Usage: browser_test.py VELKSTAN_SCAN VARIABLE_DAT

In a fresh temporary directory the test writes a few synthetic light curves
and a malformed file, draws their figures and the report with
`VELKSTAN_SCAN --plot --report` as a user does, then with Chromium:
  * renders the example's SVG and the report to PNG and checks that the
    pictures are not blank: enough ink, and the palette's blue (the G(f) line)
    and vermillion (peaks, bin means) actually appear where they belong;
  * loads the SVG as a document and checks the browser's XML parser accepted
    it;
  * loads a copy of the report with a probe script appended that clicks
    column headings the way a user's click arrives (a bubbling MouseEvent on
    the heading's button) and records the row order after each click; the
    orders must be those the sort keys in the page give;
  * checks that every link of the report is relative and resolves to a file
    that exists and parses as SVG.
Chromium is found as $CHROMIUM or on PATH; when missing it is installed with
apt-get (as root). The test is skipped (exit 77) only when it cannot be, or
when Chromium cannot start its sandbox for a user other than root.
"""
import html
import html.parser
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import urllib.parse
import xml.etree.ElementTree as ET
import zlib

SKIP = 77
SVG_NS = "{http://www.w3.org/2000/svg}"
BLUE = (0x00, 0x72, 0xB2)
VERMILLION = (0xD5, 0x5E, 0x00)
BLACK = (0, 0, 0)


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def find_chromium():
    named = os.environ.get("CHROMIUM")
    if named:
        path = shutil.which(named) or (named if os.access(named, os.X_OK) else None)
        if not path:
            fail("$CHROMIUM is %r, which is not an executable" % named)
        return path
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def ensure_chromium():
    path = find_chromium()
    if path:
        return path
    if os.geteuid() != 0 or not shutil.which("apt-get"):
        return None
    print("chromium not found: installing it with apt-get", file=sys.stderr)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update", "-qq"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", "chromium"], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return find_chromium()


def sandbox_problem(chromium):
    """Why Chromium cannot run here with its sandbox, or None. Root runs it
    without one (--no-sandbox); any other user needs the kernel's user
    namespaces or the setuid sandbox helper, which a container often lacks.
    Only a failed start whose message names the sandbox counts: any other
    failure is left to the test itself."""
    if os.geteuid() == 0:
        return None
    profile = tempfile.mkdtemp(prefix="velkstan-browser-probe-")
    try:
        result = subprocess.run([chromium, "--headless", "--disable-gpu", "--no-first-run",
                                 "--user-data-dir=" + profile, "--dump-dom", "about:blank"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=180)
    except subprocess.TimeoutExpired:
        return None
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    if result.returncode == 0:
        return None
    lines = [line.strip() for line in result.stderr.decode(errors="replace").splitlines() if "sandbox" in line.lower()]
    return lines[0] if lines else None


class Browser:
    def __init__(self, executable, workdir):
        self.executable = executable
        self.workdir = workdir
        self.runs = 0

    def run(self, url, *extra):
        # A new empty profile per run: nothing carried over between loads.
        self.runs += 1
        profile = os.path.join(self.workdir, "profile-%d" % self.runs)
        os.mkdir(profile)
        command = [self.executable, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--hide-scrollbars", "--user-data-dir=" + profile]
        if os.geteuid() == 0:
            command.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
        command += list(extra) + [url]
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=180)
        if result.returncode != 0:
            fail("chromium exited with %d on %s:\n%s" % (result.returncode, url,
                                                        result.stderr.decode(errors="replace")[-2000:]))
        return result.stdout.decode("utf-8", errors="replace")

    def screenshot(self, path, png, width, height):
        self.run(file_url(path), "--screenshot=" + png, "--window-size=%d,%d" % (width, height))
        if not os.path.exists(png):
            fail("chromium wrote no screenshot of " + path)
        return read_png(png)

    def dump_dom(self, path):
        return self.run(file_url(path), "--dump-dom", "--virtual-time-budget=2000")


def file_url(path):
    return "file://" + urllib.parse.quote(os.path.abspath(path))


def read_png(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail(path + " is not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        fail("%s: unexpected PNG format (depth %d, colour type %d)" % (path, depth, colour))
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + predictor) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def count_near(rows, colour, box=None, tolerance=60):
    x0, y0, x1, y1 = box or (0, 0, len(rows[0]), len(rows))
    n = 0
    for row in rows[y0:y1]:
        for r, g, b in row[x0:x1]:
            if abs(r - colour[0]) + abs(g - colour[1]) + abs(b - colour[2]) <= tolerance:
                n += 1
    return n


def ink(rows):
    """The fraction of pixels that are not white."""
    total = sum(len(row) for row in rows)
    return sum(1 for row in rows for p in row if sum(p) < 3 * 245) / total


class ReportReader(html.parser.HTMLParser):
    """Headings, body rows (the data-sort key of each cell) and links."""

    def __init__(self):
        super().__init__()
        self.headings, self.rows, self.links = [], [], []
        self.in_head = self.in_body = self.in_th = False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        for name in ("href", "src"):
            if name in attrs:
                self.links.append((tag, name, attrs[name]))
        if tag == "thead":
            self.in_head = True
        elif tag == "tbody":
            self.in_body = True
        elif tag == "th" and self.in_head:
            self.in_th = True
            self.headings.append("")
        elif tag == "tr" and self.in_body:
            self.rows.append([])
        elif tag == "td" and self.in_body:
            self.rows[-1].append(attrs.get("data-sort", ""))

    def handle_endtag(self, tag):
        if tag == "thead":
            self.in_head = False
        elif tag == "tbody":
            self.in_body = False
        elif tag == "th":
            self.in_th = False

    def handle_data(self, data):
        if self.in_th:
            self.headings[-1] += data


def expected_order(rows, column, numeric, ascending):
    """Row positions (the # keys) in the order the page's rule gives."""
    def position(row):
        return int(row[0])
    filled = [r for r in rows if r[column] != ""]
    empty = sorted((r for r in rows if r[column] == ""), key=position)
    value = (lambda r: float(r[column])) if numeric else (lambda r: r[column])
    # Ties keep the input order in both directions.
    filled.sort(key=position)
    filled.sort(key=value, reverse=not ascending)
    return [r[0] for r in filled + empty]


PROBE = """<script>
(function () {
  function order() {
    return Array.prototype.map.call(document.querySelectorAll('#summary tbody tr'),
                                    function (r) { return r.cells[0].getAttribute('data-sort'); });
  }
  var heads = document.querySelectorAll('#summary thead th');
  function click(i) {
    heads[i].querySelector('button').dispatchEvent(
        new MouseEvent('click', {bubbles: true, cancelable: true, view: window}));
    return {order: order(), sort: heads[i].getAttribute('aria-sort')};
  }
  var result = {initial: order(), clicks: []};
  CLICKS.forEach(function (i) { result.clicks.push(click(i)); });
  var out = document.createElement('pre');
  out.id = 'probe-result';
  out.textContent = JSON.stringify(result);
  document.body.appendChild(out);
})();
</script>
"""


def lcg(seed):
    state = seed & 0xFFFFFFFF
    while True:
        state = (1664525 * state + 1013904223) & 0xFFFFFFFF
        yield state / 2 ** 32


def write_curve(path, count, period, span, seed, errors):
    import math
    rng = lcg(seed)
    times = sorted(span * next(rng) for _ in range(count))
    with open(path, "w") as f:
        f.write("# time value%s\n" % (" error" if errors else ""))
        for t in times:
            v = 15.0 + 0.4 * math.sin(2 * math.pi * t / period) + 0.05 * (2 * next(rng) - 1)
            f.write("%.5f %.4f%s\n" % (t, v, " 0.0300" if errors else ""))


def check_figure(browser, work, svg_path):
    root = ET.parse(svg_path).getroot()
    if root.tag != SVG_NS + "svg":
        fail("%s: root element is %s" % (svg_path, root.tag))
    width, height = int(float(root.get("width"))), int(float(root.get("height")))
    dom = browser.dump_dom(svg_path)
    if "parsererror" in dom or "<svg" not in dom:
        fail("chromium did not read %s as SVG:\n%s" % (svg_path, dom[:2000]))

    png = os.path.join(work, "figure.png")
    w, h, rows = browser.screenshot(svg_path, png, width, height)
    if (w, h) != (width, height):
        fail("screenshot is %dx%d, expected %dx%d" % (w, h, width, height))
    if ink(rows) < 0.02:
        fail("the rendered figure is blank (%.4f of the pixels inked)" % ink(rows))
    # The periodogram's line is blue, its best peak's marker vermillion; the
    # folded panel below it has black points and the vermillion bin means.
    periodogram, fold = (0, 0, w, 320), (0, 320, w, min(h, 610))
    checks = [("blue G(f) line", BLUE, periodogram, 100), ("vermillion peak markers", VERMILLION, periodogram, 30),
              ("black points", BLACK, fold, 300), ("vermillion bin means", VERMILLION, fold, 300)]
    for what, colour, box, least in checks:
        n = count_near(rows, colour, box)
        if n < least:
            fail("the rendered figure shows too little of the %s: %d pixels, expected at least %d" % (what, n, least))
    print("figure %s rendered %dx%d, %.1f%% inked" % (os.path.basename(svg_path), w, h, 100 * ink(rows)))


def check_report(browser, work, report_dir):
    index = os.path.join(report_dir, "index.html")
    with open(index, encoding="utf-8") as f:
        page = f.read()
    reader = ReportReader()
    reader.feed(page)

    # Links: relative, resolving to SVG files that exist.
    if not reader.links:
        fail("the report has no links")
    for tag, attribute, target in reader.links:
        parts = urllib.parse.urlsplit(target)
        if parts.scheme or parts.netloc or target.startswith("/"):
            fail("link %s=%r is not relative" % (attribute, target))
        path = os.path.join(report_dir, urllib.parse.unquote(parts.path))
        if not os.path.isfile(path):
            fail("link %r does not resolve: %s is missing" % (target, path))
        if ET.parse(path).getroot().tag != SVG_NS + "svg":
            fail("link %r leads to something that is not SVG" % target)
    print("report: %d links, all relative and resolving" % len(reader.links))

    png = os.path.join(work, "report.png")
    w, h, rows = browser.screenshot(index, png, 1200, 500)
    if ink(rows) < 0.01:
        fail("the rendered report is blank")
    if count_near(rows, BLUE) < 100:
        fail("the report's thumbnails did not render (too little blue)")
    print("report rendered %dx%d, %.1f%% inked" % (w, h, 100 * ink(rows)))

    # Sorting: click f (c/d) twice, then name, then # back to the input order.
    headings = [h.strip() for h in reader.headings]
    f_col, name_col, n_col = headings.index("f (c/d)"), headings.index("name"), headings.index("N")
    clicks = [f_col, f_col, name_col, n_col, 0]
    probe = os.path.join(report_dir, "sort-probe.html")
    with open(probe, "w", encoding="utf-8") as f:
        f.write(page.replace("</body>", PROBE.replace("CLICKS", json.dumps(clicks)) + "</body>"))
    dom = browser.dump_dom(probe)
    os.remove(probe)
    start = dom.find('<pre id="probe-result">')
    if start < 0:
        fail("the probe script did not run in the report page:\n" + dom[-2000:])
    result = json.loads(html.unescape(dom[start + len('<pre id="probe-result">'):dom.find("</pre>", start)]))

    rows_keys = reader.rows
    initial = [r[0] for r in rows_keys]
    if result["initial"] != initial:
        fail("rows start in order %s, expected %s" % (result["initial"], initial))
    expected = [
        (expected_order(rows_keys, f_col, True, True), "ascending"),
        (expected_order(rows_keys, f_col, True, False), "descending"),
        (expected_order(rows_keys, name_col, False, True), "ascending"),
        (expected_order(rows_keys, n_col, True, True), "ascending"),
        (initial, "ascending"),
    ]
    for i, ((order, sort), got) in enumerate(zip(expected, result["clicks"])):
        if got["order"] != order or got["sort"] != sort:
            fail("after click %d on %r: order %s (%s), expected %s (%s)" % (
                i + 1, headings[clicks[i]], got["order"], got["sort"], order, sort))
    if result["clicks"][0]["order"] == initial:
        fail("the fixture is too tame: sorting by frequency did not change the order")
    print("report sorts: %d clicks, each order as the sort keys give" % len(clicks))


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    scanner, variable = sys.argv[1], sys.argv[2]
    chromium = ensure_chromium()
    if not chromium:
        print("SKIP: chromium is not installed and cannot be installed here (not root or no apt-get); "
              "install Debian's chromium or set $CHROMIUM", file=sys.stderr)
        return SKIP
    sandbox = sandbox_problem(chromium)
    if sandbox:
        print("SKIP: chromium has no usable sandbox for this user (uid %d): %s" % (os.geteuid(), sandbox),
              file=sys.stderr)
        return SKIP
    work = tempfile.mkdtemp(prefix="velkstan-browser-")
    try:
        data = os.path.join(work, "data")
        os.mkdir(data)
        shutil.copy(variable, os.path.join(data, "variable.dat"))
        write_curve(os.path.join(data, "short period.dat"), 150, 0.35, 30.0, 11, errors=True)
        write_curve(os.path.join(data, "long.dat"), 60, 2.7, 40.0, 12, errors=False)
        write_curve(os.path.join(data, "mid.dat"), 200, 0.9, 25.0, 13, errors=True)
        with open(os.path.join(data, "broken.dat"), "w") as f:
            f.write("0 1\n1 2\nabc def\n")
        inputs = [os.path.join(data, n) for n in
                  ("variable.dat", "short period.dat", "broken.dat", "long.dat", "mid.dat")]
        report = os.path.join(work, "report")
        # One malformed file among the curves: the batch's exit status is 3.
        run = subprocess.run([scanner, "--quiet", "--magnitudes", "--plot", "--plot-peaks", "2", "--fmin", "0.05",
                              "--fmax", "4", "--output", report, "--report", report, "--summary",
                              os.path.join(work, "summary.tsv")] + inputs)
        if run.returncode != 3:
            fail("velkstan-scan ended with status %d, expected 3 (one curve failed)" % run.returncode)

        browser = Browser(chromium, work)
        check_figure(browser, work, os.path.join(report, "variable.svg"))
        check_figure(browser, work, os.path.join(report, "short period.svg"))
        check_report(browser, work, report)
    finally:
        if os.environ.get("VELKSTAN_KEEP_BROWSER_TEST"):
            print("kept " + work, file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
