#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The page in headless Chromium against kr29-sim on a pseudo-terminal, its
port a stand-in for navigator.serial (tools/web_run.py). Run by make test-web:
  tests/web/test_web.py BUILD WEB_BUILD [unittest arguments]
BUILD holds kr29 and kr29-sim, WEB_BUILD the site (site/)."""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(ROOT / 'tools'))
import web_run  # noqa: E402

BUILD = None
SITE = None
PAGE = None


def setUpModule():
    global PAGE
    PAGE = web_run.Page(SITE)


def tearDownModule():
    PAGE.close()


class Emulator:
    """kr29-sim on a pseudo-terminal, its state (log.sbp, firmware.bin) in folder."""

    def __init__(self, folder, *options):
        self.folder = pathlib.Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.process = subprocess.Popen(
            [str(BUILD / 'sim' / 'kr29-sim'), '--port-dir', str(self.folder), '--state-dir', str(self.folder),
             *options], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        first = self.process.stdout.readline().split()
        if len(first) != 2:
            self.stop()
            raise RuntimeError('kr29-sim gave no port')
        # The link in the port folder, not the pseudo-terminal: a restart of
        # the device makes a new one, and the link follows it.
        self.tty = str(self.folder / first[0])

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


class PageTest(unittest.TestCase):
    def setUp(self):
        # The user's world: a comma locale, no user name, a folder with a
        # blank and letters beyond ASCII.
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix='kr29 wëb ', dir=os.environ.get('TMPDIR')))
        self.emulators = []

    def tearDown(self):
        for emulator in self.emulators:
            emulator.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def emulator(self, name, *options):
        emulator = Emulator(self.folder / name, *options)
        self.emulators.append(emulator)
        return emulator

    def page_run(self, tty, *command):
        """Runs the command in the page; (succeeded, log area, paths saved)."""
        PAGE.reload(tty)
        self.assertEqual(PAGE.wait_ready(), 'ready')
        options = web_run.parse(['--timeout', '300', *command])
        out = self.folder / 'saved'
        out.mkdir(exist_ok=True)
        succeeded, _, saved = web_run.run_command(PAGE, options, out)
        return succeeded, PAGE.log_text(), saved

    def kr29(self, *arguments, cwd=None):
        return subprocess.run([str(BUILD / 'src' / 'cli' / 'kr29'), *arguments], cwd=cwd or self.folder,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)


class DeviceTest(PageTest):
    def test_info_through_web_run(self):
        sim = self.emulator('sim', '--username', 'Jörg')
        result = subprocess.run([str(ROOT / 'tools' / 'web-run.sh'), '--site', str(SITE), '--tty', sim.tty, 'info'],
                                cwd=self.folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn('Serial:     000012345', result.stdout)
        self.assertIn('Username:   Jörg', result.stdout)

    def test_download_is_the_emulators_log_and_converts_as_kr29_does(self):
        sim = self.emulator('sim', '--points', '3000')
        succeeded, log, saved = self.page_run(sim.tty, 'download', '-o', 'fahrt 1.sbp')
        self.assertTrue(succeeded, log)
        self.assertEqual([path.name for path in saved], ['fahrt 1.sbp'])
        self.assertEqual(saved[0].read_bytes(), (sim.folder / 'log.sbp').read_bytes())

        succeeded, log, converted = self.page_run(None, 'convert', str(saved[0]))
        self.assertTrue(succeeded, log)
        names = sorted(path.name for path in converted)
        self.assertEqual(names, ['fahrt 1.NMEA', 'fahrt 1.gpx', 'fahrt 1.kml', 'fahrt 1.plt'])
        native = self.folder / 'native'
        native.mkdir()
        shutil.copy(saved[0], native)
        result = self.kr29('convert', '--writer', 'builtin', 'fahrt 1.sbp', cwd=native)
        self.assertEqual(result.returncode, 0, result.stdout)
        for path in converted:
            self.assertEqual(path.read_bytes(), (native / path.name).read_bytes(), path.name)

    def test_report_page_is_kr29s(self):
        sim = self.emulator('sim', '--points', '500')
        log = sim.folder / 'log.sbp'
        succeeded, text, saved = self.page_run(None, 'report', str(log))
        self.assertTrue(succeeded, text)
        self.assertEqual([path.name for path in saved], ['log.html'])
        result = self.kr29('report', '-o', 'native.html', str(log))
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(saved[0].read_bytes(), (self.folder / 'native.html').read_bytes())

    def test_built_in_test_and_user_name(self):
        sim = self.emulator('sim', '--bit-ms', '200')
        succeeded, log, _ = self.page_run(sim.tty, 'self-test')
        self.assertTrue(succeeded, log)
        self.assertIn('Battery value: 300', log)
        succeeded, log, _ = self.page_run(sim.tty, 'set-username', 'Berta')
        self.assertTrue(succeeded, log)
        result = self.kr29('--port', sim.tty, 'info')
        self.assertIn('Username:   Berta', result.stdout)

        failing = self.emulator('failing', '--bit-ms', '200', '--bit-result', '0')
        succeeded, log, _ = self.page_run(failing.tty, 'self-test')
        self.assertFalse(succeeded, log)
        self.assertIn('FAIL', log)

    def test_track_memory_download(self):
        sim = self.emulator('sim')
        succeeded, log, saved = self.page_run(sim.tty, 'track')
        self.assertTrue(succeeded, log)
        self.assertEqual(saved[0].read_bytes(), (sim.folder / 'track.bin').read_bytes())

    def test_update_leaves_the_image_in_the_device_and_proves_it_runs(self):
        image = bytearray((i * 7 + 3) % 251 for i in range(48 * 1024))
        label = b'V1.0G1217W'
        image[64:64 + len(label) + 1] = label + b'\0'
        path = self.folder / 'Firmware ß.bin'
        path.write_bytes(image)
        sim = self.emulator('sim', '--restart-ms', '1000')
        succeeded, log, _ = self.page_run(sim.tty, 'update', str(path))
        self.assertTrue(succeeded, log)
        self.assertIn('The device runs V1.0G1217W', log)
        self.assertEqual((sim.folder / 'firmware.bin').read_bytes(), bytes(image))

    def test_update_that_does_not_take_is_a_failure(self):
        image = bytearray((i * 5 + 1) % 251 for i in range(16 * 1024))
        image[64:75] = b'V1.0G1217X\0'
        path = self.folder / 'image.bin'
        path.write_bytes(image)
        sim = self.emulator('sim', '--restart-ms', '1000', '--keep-old-firmware')
        succeeded, log, _ = self.page_run(sim.tty, 'update', str(path))
        self.assertFalse(succeeded, log)
        self.assertIn('The device runs V1.0G0907A, not V1.0G1217X', log)


class FaultTest(PageTest):
    """A line with faults ends in the page as it ends in kr29: a success only
    with the whole log, a failure where kr29 fails."""

    FAULTS = [
        ('drop', ['--drop', '0.05']),
        ('corrupt', ['--corrupt', '0.0005']),
        ('late answers', ['--late', '0.05', '--late-ms', '1500']),
        ('vanishing mid-download', ['--vanish-after', '20000']),
    ]

    def test_faults_end_as_in_kr29(self):
        for name, options in self.FAULTS:
            with self.subTest(name):
                cli_sim = self.emulator(f'cli {name}', '--points', '2000', '--seed', '3', *options)
                cli = self.kr29('--port', cli_sim.tty, 'download', '-o', f'{name}.sbp')
                page_sim = self.emulator(f'page {name}', '--points', '2000', '--seed', '3', *options)
                succeeded, log, saved = self.page_run(page_sim.tty, 'download', '-o', f'{name}.sbp')
                self.assertEqual(succeeded, cli.returncode == 0, f'kr29:\n{cli.stdout}\npage:\n{log}')
                if succeeded:
                    self.assertEqual(saved[0].read_bytes(), (page_sim.folder / 'log.sbp').read_bytes())
                else:
                    self.assertFalse(any(path.suffix == '.sbp' for path in saved), log)


class OfflineTest(unittest.TestCase):
    def test_the_page_opens_offline_after_its_first_visit(self):
        page = web_run.Page(SITE)
        try:
            self.assertEqual(page.wait_ready(), 'ready')
            page.driver.set_script_timeout(30)
            page.driver.execute_async_script(
                'const done = arguments[0]; navigator.serviceWorker.ready.then(() => done(true));')
            manifest = page.driver.execute_script(
                'return document.querySelector("link[rel=manifest]").href')
            self.assertTrue(manifest.endswith('manifest.webmanifest'))
            page.server.shutdown()
            page.server.server_close()
            page.driver.get('about:blank')
            page.driver.get(page.url)
            self.assertEqual(page.wait_ready(), 'ready')
        finally:
            page.close()


class NoSerialTest(unittest.TestCase):
    def test_a_browser_without_web_serial_is_told_which_do(self):
        page = web_run.Page(SITE, serial=False)
        try:
            self.assertEqual(page.wait_ready(), 'ready')
            notice = page.element('#no-serial')
            self.assertTrue(notice.is_displayed())
            for browser in ('Chrome', 'Edge', 'Opera'):
                self.assertIn(browser, notice.text)
            self.assertFalse(page.element('#connect').is_enabled())
        finally:
            page.close()


def main():
    global BUILD, SITE
    parser = argparse.ArgumentParser()
    parser.add_argument('build')
    parser.add_argument('web_build')
    options, rest = parser.parse_known_args()
    BUILD = pathlib.Path(options.build).resolve()
    SITE = pathlib.Path(options.web_build).resolve() / 'site'
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == '__main__':
    main()
