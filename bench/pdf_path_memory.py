#!/usr/bin/env python3
"""Peak resident memory of extract_pdf_text_from_path on 2 GiB PDFs, for this build beside a
baseline build, in one run. For each file, each program is started afresh, headless in a private
home, warmed by a small PDF read, and then given the large file; its peak resident size (VmHWM)
is read before and after. The files are sparse (no disk used):
  damaged  "%PDF-1.7" and then a 2 GiB hole, nothing a reader can parse;
  sound    a one-page PDF whose first stream spans a 2 GiB hole.
Prints, per file and program: the answer's first words, the growth of the peak in MiB and the
seconds taken, and the ratio of the growths (this build / baseline).

Usage: bench/pdf_path_memory.py [build-dir] [baseline-build-dir]
  default build-dir: ./build; default baseline: /work/main/build (skipped when missing)
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.request

GIB2 = 2 << 30


def sparse_damaged(path):
    with open(path, "wb") as f:
        f.write(b"%PDF-1.7\n")
        f.truncate(GIB2)


def one_page_pdf(path, words, hole=0):
    """A sound one-page PDF showing `words`. With a `hole`, its first object is a stream that
    spans that many bytes of hole (as a scanned page's image would), and the page's objects and
    the cross-reference table, whose offsets lie past the hole, end the file."""
    head = b"%PDF-1.7\n"
    out, offsets, number = head, [], 1
    if hole:
        out += b"1 0 obj\n<< /Length %d >>\nstream\n" % hole
        offsets.append(len(head))
        number = 2
    stream = b"BT /F1 24 Tf 72 720 Td (" + words + b") Tj ET"
    objects = [
        b"<< /Type /Catalog /Pages %d 0 R >>" % (number + 1),
        b"<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % (number + 2),
        b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
        b"/Resources << /Font << /F1 %d 0 R >> >> >>" % (number + 1, number + 3, number + 4),
        b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    tail = b"\nendstream\nendobj\n" if hole else b""
    base = len(out) + hole
    for i, o in enumerate(objects):
        offsets.append(base + len(tail))
        tail += b"%d 0 obj\n" % (number + i) + o + b"\nendobj\n"
    xref = base + len(tail)
    tail += b"xref\n0 %d\n0000000000 65535 f \n" % (len(offsets) + 1)
    tail += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    tail += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(offsets) + 1, number, xref)
    with open(path, "wb") as f:
        f.write(out)
        f.seek(base)
        f.write(tail)


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def call(url, token, command, args):
    req = urllib.request.Request(
        f"{url}/ipc/{command}", data=json.dumps(args).encode(), method="POST",
        headers={"Authorization": f"Bearer {token}", "Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=600) as r:
            return json.loads(r.read())
    except urllib.error.HTTPError as e:
        return json.loads(e.read())


def measure(program, files, work):
    root = tempfile.mkdtemp(dir=work)
    env = {"HOME": f"{root}/home", "XDG_DATA_HOME": f"{root}/data", "XDG_RUNTIME_DIR": root,
           "QUILLMERE_TEST_MOCK_KEYRING": "1", "NO_COLOR": "1", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    os.makedirs(env["HOME"])
    os.makedirs(env["XDG_DATA_HOME"])
    p = subprocess.Popen([program, "--headless", "--port", "0"], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True, start_new_session=True)
    try:
        url = token = None
        for line in p.stdout:
            m = re.match(r"QUILLMERE_HEADLESS_URL=(http://127\.0\.0\.1:\d+)/\?token=(\S+)", line.strip())
            if m:
                url, token = m.groups()
                break
        if not url:
            raise RuntimeError(f"{program}: no headless URL")
        small = os.path.join(root, "small.pdf")
        one_page_pdf(small, b"Small print")
        for _ in range(100):
            if isinstance(call(url, token, "extract_pdf_text_from_path", {"path": small}), str):
                break
            time.sleep(0.1)
        rows = []
        for name, path in files:
            before = peak_kib(p.pid)
            t0 = time.monotonic()
            answer = call(url, token, "extract_pdf_text_from_path", {"path": path})
            seconds = time.monotonic() - t0
            rows.append((name, (peak_kib(p.pid) - before) / 1024, seconds, str(answer)[:70]))
        return rows
    finally:
        os.killpg(p.pid, 15)
        p.wait()


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "build")
    baseline = sys.argv[2] if len(sys.argv) > 2 else "/work/main/build"
    programs = [("this build", os.path.join(build, "quillmere"))]
    if os.path.exists(os.path.join(baseline, "quillmere")):
        programs.append(("baseline", os.path.join(baseline, "quillmere")))
    with tempfile.TemporaryDirectory() as work:
        files = [("damaged", os.path.join(work, "damaged.pdf")), ("sound", os.path.join(work, "sound.pdf"))]
        sparse_damaged(files[0][1])
        one_page_pdf(files[1][1], b"Sparse giant atlas", GIB2 - 4096)
        results = {label: [measure(program, [f], work)[0] for f in files] for label, program in programs}
    for label, rows in results.items():
        for name, grown, seconds, answer in rows:
            print(f"{label:10} {name:8} peak +{grown:8.1f} MiB {seconds:7.2f} s  {answer}")
    if "baseline" in results:
        for (name, ours, _, _), (_, theirs, _, _) in zip(results["this build"], results["baseline"]):
            print(f"ratio {name:8} peak growth {ours:.1f} / {theirs:.1f} MiB = {ours / max(theirs, 0.1):.4f}")


if __name__ == "__main__":
    main()
