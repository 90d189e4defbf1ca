#!/usr/bin/env python3
"""Idle memory of the headless program, and the cost of the first image fit.

  bench/image_module.py [BEFORE_PROGRAM]

Five rounds; each starts the program of this build (build/quillmere), BEFORE_PROGRAM when given,
and `python3 -m http.server` side by side, and reads their resident memory 3 s after the
program's URL line (the server's 3 s after it starts). Then build/bench/bench_image_module in
five fresh processes (the first fit opens the image module, later ones do not) beside five
whole-process runs of vipsthumbnail on the same photograph. Medians are printed, with the load.
"""
import os, re, shutil, statistics, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, 'build')


def rss_mb(pid):
    with open(f'/proc/{pid}/status') as f:
        for line in f:
            if line.startswith('VmRSS:'):
                return int(line.split()[1]) / 1024
    raise RuntimeError('no VmRSS')


def idle_program(program):
    with tempfile.TemporaryDirectory() as tmp:
        env = {'HOME': tmp, 'XDG_DATA_HOME': os.path.join(tmp, 'data'), 'XDG_RUNTIME_DIR': tmp,
               'QUILLMERE_TEST_MOCK_KEYRING': '1', 'PATH': os.environ.get('PATH', '/usr/bin:/bin')}
        p = subprocess.Popen([program, '--headless', '--port', '0'], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
        try:
            line = p.stdout.readline()
            if 'QUILLMERE_HEADLESS_URL=' not in line:
                raise RuntimeError(f'{program}: no URL line')
            time.sleep(3)
            return rss_mb(p.pid)
        finally:
            p.terminate()
            p.wait()


def idle_server():
    p = subprocess.Popen([sys.executable, '-m', 'http.server', '0', '--bind', '127.0.0.1'],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(3)
        return rss_mb(p.pid)
    finally:
        p.terminate()
        p.wait()


def main():
    programs = {'after': os.path.join(BUILD, 'quillmere')}
    if len(sys.argv) > 1:
        programs = {'before': sys.argv[1], **programs}
    print('load before:', open('/proc/loadavg').read().strip())
    rss = {name: [] for name in [*programs, 'http.server']}
    for _ in range(5):
        for name, program in programs.items():
            rss[name].append(idle_program(program))
        rss['http.server'].append(idle_server())
    for name, values in rss.items():
        print(f'idle RSS {name:12s} median {statistics.median(values):6.1f} MB  ({", ".join(f"{v:.1f}" for v in values)})')

    bench = os.path.join(BUILD, 'bench', 'bench_image_module')
    with tempfile.TemporaryDirectory() as tmp:
        photo = os.path.join(tmp, 'photo.jpg')
        fits, opens = [], []
        for _ in range(5):
            out = subprocess.run([bench, photo], check=True, capture_output=True, text=True).stdout
            fits.append([float(m) for m in re.findall(r'fit \d+: ([\d.]+) ms', out)])
            opens += [float(m) for m in re.findall(r'module open: ([\d.]+) ms', out)]
        print(re.search(r'fit 1: [\d.]+ ms \((.*)\)', out).group(1), '(fitted result)')
        first = statistics.median(f[0] for f in fits)
        later = statistics.median(statistics.median(f[1:]) for f in fits)
        print(f'module open median {statistics.median(opens):.1f} ms; then first fit median {first:.1f} ms, '
              f'later fits median {later:.1f} ms, first minus later {first - later:.1f} ms')
        if shutil.which('vipsthumbnail'):
            walls = []
            for _ in range(5):
                start = time.perf_counter()
                subprocess.run(['vipsthumbnail', photo, '--size', '2000x1500!', '-o', os.path.join(tmp, 'v.jpg')],
                               check=True)
                walls.append((time.perf_counter() - start) * 1000)
            start_only = []
            for _ in range(5):
                start = time.perf_counter()
                subprocess.run(['vipsthumbnail', '--vips-version'], check=True, capture_output=True)
                start_only.append((time.perf_counter() - start) * 1000)
            print(f'vipsthumbnail same photo: median {statistics.median(walls):.1f} ms whole process; '
                  f'its start alone (--vips-version): median {statistics.median(start_only):.1f} ms')
    print('load after:', open('/proc/loadavg').read().strip())


if __name__ == '__main__':
    main()
