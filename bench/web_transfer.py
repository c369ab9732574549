#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The page's speed in headless Chromium, its port a stand-in for Web Serial
whose bytes reach kr29-sim through tools/web_bridge.py, beside kr29's figures
on the same emulator:
- the download of a full 2 MiB log (kr29-sim --full-log) on a line paced at
  46080 B/s (a UART at 460800 baud), over the line time of its bytes: the
  transfer as the download's summary line times it, and the whole command
  with its connection;
- the firmware transfer: an update with a 131072-byte image less one with a
  1024-byte image (what both share cancels), over the line time of the 127
  extra 1 KiB blocks' data (as bench/firmware_update_pace.sh measures kr29);
- what the page loads (HTML, CSS, JavaScript, WebAssembly), compressed by gzip -9;
- the time from the start of loading until the page is ready (WebAssembly compiled).
Usage: bench/web_transfer.py BUILD WEB_BUILD [RUNS]"""

import gzip
import os
import re
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / 'tools'))
import web_run  # noqa: E402

RATE = 46080
LOG_POINTS = 65536  # 2 MiB of 32-byte records
EXTRA_BLOCK_BYTES = 131072 - 1024


class Emulator:
    def __init__(self, build, folder, *options):
        folder.mkdir(parents=True, exist_ok=True)
        self.process = subprocess.Popen([str(build / 'sim' / 'kr29-sim'), '--port-dir', str(folder),
                                         '--state-dir', str(folder), '--line-rate', str(RATE), *options],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.tty = str(folder / self.process.stdout.readline().split()[0])

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


def kr29_run(build, folder, *arguments):
    """kr29's wall time for the command, and what it printed."""
    start = time.monotonic()
    result = subprocess.run([str(build / 'src' / 'cli' / 'kr29'), *arguments], cwd=folder,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise RuntimeError(f'kr29 {arguments[2]} failed:\n{result.stdout}')
    return time.monotonic() - start, result.stdout


def kr29_seconds(build, folder, *arguments):
    return kr29_run(build, folder, *arguments)[0]


def summary_seconds(text):
    """The transfer's time on the download's summary line ("2097KB,45.6sec,...")."""
    found = re.findall(r'\d+KB,(\d+\.\d)sec', text)
    if not found:
        raise RuntimeError(f'no summary line in:\n{text}')
    return float(found[-1])


def page_seconds(page, emulator, command):
    """The page's time for the command (from its button's click to its end)."""
    page.reload(emulator.tty)
    page.wait_ready()
    if command[0] == 'update':
        # A boot loader answers no information request: choose the port, then update.
        page.run('#connect', 60)
        page.choose_file('#firmware-file', command[1])
        succeeded, seconds = page.run('#update', 600)
    else:
        options = web_run.parse(command)
        succeeded, seconds = web_run.drive(page, options)
    if not succeeded:
        raise RuntimeError(f'the page\'s {command[0]} failed:\n{page.log_text()}')
    return seconds


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    site = pathlib.Path(sys.argv[2]).resolve() / 'site'
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    if not (site / 'index.html').exists():
        print(f'web_transfer: no page in {site} (make web); skipped')
        return 0
    work = pathlib.Path(tempfile.mkdtemp(prefix='kr29-web-bench-', dir=os.environ.get('TMPDIR')))

    loaded = ['index.html', 'app.js', 'serial_line.js', 'style.css', 'kr29.js', 'kr29.wasm']
    raw = sum((site / name).stat().st_size for name in loaded)
    packed = sum(len(gzip.compress((site / name).read_bytes(), 9)) for name in loaded)
    print(f'page: {raw} bytes, {packed} bytes by gzip -9 ({packed / 1e6:.3f} MB; target <= 1.0 MB)')

    page = web_run.Page(site)
    try:
        ready = []
        for _ in range(runs):
            page.reload(None)
            page.wait_ready()
            ready.append(page.ready_ms())
        print(f'page ready after {min(ready)} to {max(ready)} ms from the start of loading (target <= 1000 ms)')

        line = LOG_POINTS * 32 / RATE
        sim = Emulator(build, work / 'cli-log', '--points', str(LOG_POINTS), '--full-log')
        cli, printed = kr29_run(build, work, '--port', sim.tty, 'download', '-o', 'cli.sbp')
        cli_transfer = summary_seconds(printed)
        sim.stop()
        sim = Emulator(build, work / 'page-log', '--points', str(LOG_POINTS), '--full-log')
        web = page_seconds(page, sim, ['download', '-o', 'page.sbp'])
        web_transfer = summary_seconds(page.log_text())
        sim.stop()
        print(f'2 MiB log download at {RATE} B/s, line time {line:.2f} s: transfer kr29 {cli_transfer:.1f} s '
              f'({cli_transfer / line:.3f}), page {web_transfer:.1f} s ({web_transfer / line:.3f}; target <= 1.05); '
              f'whole command with its connection kr29 {cli:.2f} s ({cli / line:.3f}), page {web:.2f} s '
              f'({web / line:.3f})')

        images = {}
        for size in (1024, 131072):
            path = work / f'image-{size}.bin'
            image = bytearray(os.urandom(size))
            image[64:75] = b'V1.0G1217B\0'  # a firmware label: the update is not refused
            path.write_bytes(bytes(image))
            images[size] = path
        best = {}
        for who in ('kr29', 'page'):
            for size, path in images.items():
                times = []
                for run in range(runs):
                    sim = Emulator(build, work / f'{who}-{size}-{run}', '--bootloader')
                    if who == 'kr29':
                        times.append(kr29_seconds(build, work, '--quiet', '--port', sim.tty, 'update', str(path)))
                    else:
                        times.append(page_seconds(page, sim, ['update', str(path)]))
                    sim.stop()
                best[who, size] = min(times)
        line = EXTRA_BLOCK_BYTES / RATE
        for who in ('kr29', 'page'):
            extra = best[who, 131072] - best[who, 1024]
            print(f'firmware transfer, {who}: 1024 bytes {best[who, 1024]:.3f} s, 131072 bytes '
                  f'{best[who, 131072]:.3f} s (best of {runs}); the extra 127 blocks {extra:.3f} s for '
                  f'{line:.3f} s of line time: {extra / line:.3f}' + (' (target <= 1.06)' if who == 'page' else ''))
    finally:
        page.close()
    return 0


if __name__ == '__main__':
    sys.exit(main())
