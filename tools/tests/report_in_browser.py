#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
# Renders the demo's, the sweep's and the illuminant step's report.html in headless Chromium and checks that every
# picture loads and nothing on the page fails (no script error, no blocked or
# failed resource, no page wider than a 1400 px window). The page itself carries no script: a copy gets a small
# checker that writes its findings into the DOM, which --dump-dom prints; the
# copy's policy differs from the report's only in allowing that inline script.
#
# usage: report_in_browser.py WORKBENCH
# Exit 0 pass, 1 fail, 77 skipped (no chromium and VEXNAR_REQUIRE_BROWSER unset).
import os
import re
import shutil
import subprocess
import sys
import tempfile

TIMEOUT_S = 90

CHECKER = """<script>
(function () {
  var problems = [];
  window.addEventListener('error', function (e) {
    var t = e.target;
    problems.push(t && t.tagName ? 'resource failed: ' + t.tagName : 'script error: ' + e.message);
  }, true);
  document.addEventListener('securitypolicyviolation', function (e) {
    problems.push('blocked: ' + e.blockedURI + ' (' + e.violatedDirective + ')');
  });
  window.addEventListener('load', function () {
    var imgs = document.images, loaded = 0;
    for (var i = 0; i < imgs.length; ++i) {
      if (imgs[i].complete && imgs[i].naturalWidth > 0) ++loaded;
      else problems.push('image ' + i + ' did not load');
    }
    // A tuner's 1400 px window: nothing on the page (the sweep table) may need a sideways scroll.
    var wide = document.documentElement.scrollWidth;
    if (wide > window.innerWidth) problems.push('page ' + wide + ' px wide in a ' + window.innerWidth + ' px window');
    var out = document.createElement('pre');
    out.id = 'page-check';
    out.textContent = 'images=' + imgs.length + ' loaded=' + loaded + ' problems=' + problems.length +
                      (problems.length ? ' ' + problems.join('; ') : '');
    document.body.appendChild(out);
  });
})();
</script>
"""


def render(chromium, tmp, name, html):
    """The page-check line of `html` rendered in chromium, or None with the reason printed."""
    # A folder of its own, so that the page could not reach the pictures as files.
    page_dir = os.path.join(tmp, name)
    os.mkdir(page_dir)
    page = os.path.join(page_dir, "checked.html")
    with open(page, "w", encoding="utf-8") as f:
        f.write(html)
    args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-dev-shm-usage", "--user-data-dir=" + os.path.join(tmp, name + "-profile"),
            "--virtual-time-budget=10000", "--window-size=1400,1000", "--hide-scrollbars", "--dump-dom", "file://" + page]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        dom, err = p.communicate(timeout=TIMEOUT_S)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, 9)
        p.communicate()
        print(f"chromium did not finish within {TIMEOUT_S} s")
        return None
    m = re.search(r'<pre id="page-check">([^<]*)</pre>', dom)
    if m is None:
        print("no page check in the rendered page; chromium said:\n" + err[-2000:])
        return None
    return m.group(1)


def main():
    workbench = sys.argv[1]
    chromium = shutil.which("chromium")
    if chromium is None:
        print("chromium not installed (scripts/test.sh installs it)")
        return 1 if os.environ.get("VEXNAR_REQUIRE_BROWSER") else 77
    with tempfile.TemporaryDirectory(prefix="vexnar-report-") as tmp:
        demo = os.path.join(tmp, "demo")
        subprocess.run([workbench, "demo", "--out", demo, "--frames", "2", "--frame", "1920x1080", "--region",
                        "30x22"], check=True, stdout=subprocess.DEVNULL, timeout=TIMEOUT_S)
        # The sweep's report, over the demo's recording (a few levels keep it short).
        sweep = os.path.join(tmp, "sweep")
        subprocess.run([workbench, "sweep", os.path.join(demo, "frames"), "--frame", "1920x1080", "--region", "30x22",
                        "--levels", "6-8", "--out", sweep], check=True, stdout=subprocess.DEVNULL, timeout=TIMEOUT_S)
        # The sweep of a closed-loop recording with a lens at two speeds: the warning, the grey-card columns
        # and a second speed's table and picture.
        closed = os.path.join(tmp, "closed")
        lens = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "lens_imx219")
        subprocess.run([workbench, "demo", "--out", closed, "--frames", "3", "--closed-loop", "--frame", "1920x1080",
                        "--region", "30x22", "--lens", os.path.join(lens, "cal.csv")], check=True,
                       stdout=subprocess.DEVNULL, timeout=TIMEOUT_S)
        lens_sweep = os.path.join(tmp, "lens_sweep")
        subprocess.run([workbench, "sweep", os.path.join(closed, "frames"), "--frame", "1920x1080", "--region",
                        "30x22", "--levels", "2-9", "--lens", os.path.join(lens, "cal.csv"), "--damping", "65536,16384",
                        "--out", lens_sweep],
                       check=True, stdout=subprocess.DEVNULL, timeout=TIMEOUT_S)
        step = os.path.join(tmp, "step")
        subprocess.run([workbench, "step", "--frames", "16", "--step-at", "4", "--lens",
                        os.path.join(lens, "cal_3000.csv"), "--lens-after", os.path.join(lens, "cal_6000.csv"),
                        "--out", step], check=True, stdout=subprocess.DEVNULL, timeout=TIMEOUT_S)
        for folder in (sweep, lens_sweep, step, demo):  # the demo's checked copy is the one broken below
            with open(os.path.join(folder, "report.html"), encoding="utf-8") as f:
                html = f.read()
            expected = len(re.findall(r"<img ", html))
            pngs = [n for n in os.listdir(folder) if n.endswith(".png")]
            if expected == 0 or expected != len(pngs):
                print(f"{folder}/report.html shows {expected} pictures, the folder holds {len(pngs)}")
                return 1
            policy = "default-src 'none';"
            if html.count(policy) != 1 or html.count("</body>") != 1:
                print(f"{folder}/report.html: no content policy or no body end")
                return 1
            if '<div class="headline' not in html:
                print(f"{folder}/report.html: no headline")
                return 1
            if folder == lens_sweep and '<div class="warning">' not in html:
                print(f"{folder}/report.html: a closed-loop recording without the warning")
                return 1
            checked = html.replace(policy, policy + " script-src 'unsafe-inline';").replace("</body>",
                                                                                            CHECKER + "</body>")
            result = render(chromium, tmp, "page-" + os.path.basename(folder), checked)
            if result is None:
                return 1
            print(os.path.basename(folder) + "/report.html in chromium: " + result)
            if result != f"images={expected} loaded={expected} problems=0":
                return 1
        # The checker itself sees a picture that fails: one data URI cut short
        # and one picture from outside the file.
        first = checked.index("base64,") + len("base64,")
        broken = checked[:first] + checked[first + 40:]
        broken = broken.replace("</body>", '<img alt="x" src="http://127.0.0.1:9/x.png"></body>', 1)
        result = render(chromium, tmp, "broken", broken)
        print("a broken copy in chromium: " + str(result))
        if result is None or f"images={expected + 1} loaded={expected - 1} " not in result:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
