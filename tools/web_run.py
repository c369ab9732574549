#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Drives the KR29 page in headless Chromium against a tty, as a user would:
the page's port is a stand-in for navigator.serial whose bytes reach the tty
through tools/web_bridge.py. What the page saves lands in the current folder
(or -o FILE). Prints the page's log area; exits 1 when the page reports a
failure, 2 on wrong usage or when the browser cannot be driven."""

import argparse
import os
import pathlib
import shutil
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import TimeoutException, WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import web_bridge  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
STAND_IN = ROOT / 'tests' / 'web' / 'serial_stand_in.js'
NO_SERIAL = 'delete Navigator.prototype.serial;'
# Resolves once #state's data-finished is no longer the count given.
WAIT_FINISHED = '''
const before = arguments[0];
const done = arguments[arguments.length - 1];
const state = document.getElementById('state');
const moved = () => Number(state.getAttribute('data-finished') || 0) !== before;
if (moved()) {
  done();
} else {
  new MutationObserver((records, observer) => {
    if (moved()) {
      observer.disconnect();
      done();
    }
  }).observe(state, { attributes: true, attributeFilter: ['data-finished'] });
}
'''


class Page:
    """The page open in headless Chromium, its site served with the bridge to tty."""

    def __init__(self, site, tty=None, serial=True, width=1200, height=1000):
        self.server = web_bridge.serve(str(site), tty)
        self.url = f'http://localhost:{self.server.server_port}/'
        self.profile = tempfile.mkdtemp(prefix='kr29-web-profile-')
        self.downloads = tempfile.mkdtemp(prefix='kr29-web-downloads-')
        options = webdriver.ChromeOptions()
        options.binary_location = os.environ.get('KR29_CHROMIUM', '/usr/bin/chromium')
        for argument in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
                         f'--user-data-dir={self.profile}', f'--window-size={width},{height}',
                         '--no-first-run', '--disable-background-timer-throttling'):
            options.add_argument(argument)
        options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
        service = Service(os.environ.get('KR29_CHROMEDRIVER', '/usr/bin/chromedriver'))
        self.driver = webdriver.Chrome(service=service, options=options)
        script = STAND_IN.read_text(encoding='utf-8') if serial else NO_SERIAL
        self.driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': script})
        self.driver.execute_cdp_cmd('Browser.setDownloadBehavior',
                                    {'behavior': 'allow', 'downloadPath': self.downloads})
        self.driver.get(self.url)

    def reload(self, tty=None):
        """Opens the page afresh, its port reaching tty."""
        web_bridge.Handler.tty_path = tty
        self.driver.get('about:blank')
        self.driver.get(self.url)

    def close(self):
        try:
            self.driver.quit()
        finally:
            self.server.shutdown()
            self.server.server_close()
            shutil.rmtree(self.profile, ignore_errors=True)
            shutil.rmtree(self.downloads, ignore_errors=True)

    def element(self, selector):
        return self.driver.find_element(By.CSS_SELECTOR, selector)

    def state(self):
        return self.element('#state').get_attribute('data-state')

    def wait_state(self, leaving, timeout):
        """Waits while the state is one of leaving; returns the state after."""
        deadline = time.monotonic() + timeout
        while True:
            state = self.state()
            if state not in leaving:
                return state
            if time.monotonic() > deadline:
                raise TimeoutError(f'the page stayed "{state}" for {timeout} s')
            time.sleep(0.02)

    def wait_ready(self, timeout=30):
        return self.wait_state(('loading',), timeout)

    def ready_ms(self):
        value = self.element('#state').get_attribute('data-ready-ms')
        return int(value) if value else None

    def run(self, button, timeout):
        """Clicks button and waits for its procedure: (succeeded, seconds)."""
        before = self.finished()
        self.element(button).click()
        started = time.monotonic()
        # One call that returns when the count of finished procedures moves:
        # asking the page again and again would take its thread from the
        # transfer it times.
        self.driver.set_script_timeout(timeout)
        try:
            self.driver.execute_async_script(WAIT_FINISHED, before)
        except TimeoutException:
            raise TimeoutError(f'{button} did not end within {timeout} s') from None
        return self.state() == 'done', time.monotonic() - started

    def finished(self):
        return int(self.element('#state').get_attribute('data-finished') or 0)

    def choose_file(self, selector, path):
        self.element(selector).send_keys(str(pathlib.Path(path).resolve()))

    def log_text(self):
        return self.element('#log').get_attribute('innerText')

    def saved_names(self):
        return [link.get_attribute('download') for link in self.driver.find_elements(By.CSS_SELECTOR, '#files a')]

    def save(self, name, target, timeout=30):
        """Clicks the Save link of name and moves the download to target."""
        link = self.driver.find_element(By.CSS_SELECTOR, f'#files a[download="{name}"]')
        link.click()
        path = pathlib.Path(self.downloads) / name
        deadline = time.monotonic() + timeout
        while not path.exists() or any(pathlib.Path(self.downloads).glob('*.crdownload')):
            if time.monotonic() > deadline:
                raise TimeoutError(f'{name} was not saved')
            time.sleep(0.05)
        shutil.move(str(path), str(target))

    def console(self):
        try:
            return [entry['message'] for entry in self.driver.get_log('browser')]
        except WebDriverException:
            return []


def parse(argv):
    parser = argparse.ArgumentParser(prog='web-run.sh', description=__doc__.splitlines()[0])
    parser.add_argument('--tty', help='the tty the page\'s port reaches (a device, or kr29-sim\'s pty)')
    parser.add_argument('--site', default=os.environ.get('KR29_WEB_SITE', str(ROOT / 'build-web' / 'site')),
                        help='the built site (make web); default build-web/site')
    parser.add_argument('--timeout', type=float, default=600, help='seconds the command may take')
    parser.add_argument('--screenshot', help='a PNG of the page once the command has run')
    parser.add_argument('--no-serial', action='store_true', help='a browser without Web Serial')
    parser.add_argument('--times', action='store_true', help='print the ready time and the command\'s time')
    commands = parser.add_subparsers(dest='command', required=True)
    commands.add_parser('info')
    for name in ('download', 'track'):
        sub = commands.add_parser(name)
        sub.add_argument('-o', dest='output', help='the file to save it as')
    commands.add_parser('update').add_argument('image')
    commands.add_parser('convert').add_argument('sbp')
    commands.add_parser('report').add_argument('sbp')
    commands.add_parser('self-test')
    commands.add_parser('set-username').add_argument('name')
    return parser.parse_args(argv)


def drive(page, options):
    """Runs the command; (succeeded, seconds of the command)."""
    command = options.command
    if command in ('convert', 'report'):
        page.choose_file('#sbp-file', options.sbp)
        return page.run('#convert' if command == 'convert' else '#report', options.timeout)
    succeeded, seconds = page.run('#connect', options.timeout)
    if command == 'info' or not succeeded:
        return succeeded, seconds
    if command == 'update':
        page.choose_file('#firmware-file', options.image)
    if command == 'set-username':
        page.element('#username').send_keys(options.name)
    button = {'download': '#download', 'track': '#track', 'update': '#update', 'self-test': '#self-test',
              'set-username': '#set-username'}[command]
    return page.run(button, options.timeout)


def run_command(page, options, folder='.'):
    """Runs the command on the ready page and saves what it wrote into folder:
    (succeeded, seconds, the paths saved)."""
    saved_before = set(page.saved_names())
    succeeded, seconds = drive(page, options)
    saved = []
    output = getattr(options, 'output', None)
    for name in page.saved_names():
        if name in saved_before and options.command not in ('convert', 'report'):
            continue  # from the connection's information, not this command
        target = pathlib.Path(folder) / (output if output and options.command in ('download', 'track') else name)
        page.save(name, target)
        saved.append(target)
    return succeeded, seconds, saved


def main(argv):
    options = parse(argv)
    if not (pathlib.Path(options.site) / 'index.html').exists():
        print(f'No page in {options.site}: build it with make web', file=sys.stderr)
        return 2
    page = Page(options.site, options.tty, serial=not options.no_serial)
    try:
        state = page.wait_ready()
        ready = page.ready_ms()
        if options.no_serial:
            notice = page.element('#no-serial')
            print(notice.get_attribute('innerText') if notice.is_displayed() else 'The page offers Web Serial.')
            succeeded, seconds = state == 'ready' and notice.is_displayed(), 0.0
        elif state != 'ready':
            succeeded, seconds = False, 0.0
        else:
            succeeded, seconds, _ = run_command(page, options)
        log = page.log_text()
        print(log, end='' if log.endswith('\n') or not log else '\n')
        if options.times:
            print(f'ready: {ready} ms')
            print(f'command: {seconds:.3f} s')
        if options.screenshot:
            page.driver.save_screenshot(options.screenshot)
        if not succeeded:
            for message in page.console():
                print(message, file=sys.stderr)
        return 0 if succeeded else 1
    finally:
        page.close()


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
