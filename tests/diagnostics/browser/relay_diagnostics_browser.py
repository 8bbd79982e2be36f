#!/usr/bin/env python3
"""The diagnostics page in a real browser against a real relay.

Starts KIVRelay on a temporary root (TLS with the development PKI's relay certificate, a diagnostics password,
a site URL and a relay name that hold markup, one fast question), then drives Debian's chromium through
chromedriver: logs in, checks the page's functions, the session cookie's reach, the console, the escaping and
that no dialog opened, empties the query queues and sends the single-computer form through "rd-proxy", whole
and then empty.
A screenshot of the page is kept in the build directory.

Exit status 77 (skipped) when chromium, chromedriver or selenium is missing, except in CI (CI=true), where
that is a failure.
"""

import argparse
import base64
import hashlib
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import zlib

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
PASSWORD = "correct horse battery"
SITE_URL = 'http://sites.example.test:52311/"><img src=x onerror=alert(1)>'
NAME_OVERRIDE = "<script>alert(2)</script>"
FUNCTIONS = [
    "toggle_visibility", "queryChannelEmptyQueues", "disableCRCandRequest", "enableCRCandRequest",
    "requestGatherSiteRequest", "disableSingleComputerFields", "enableSingleComputerAcionIDField",
    "enableSingleComputerResendReportFields", "singleComputerClientRegisterRequest", "disableAllComputerFields",
    "enableAllComputerDownloadAvailableFields", "allComputerClientRegisterRequest", "addRequestDownloadID",
]
WAIT = 90  # seconds; every wait is for an observable event


def skip_or_fail(reason):
    if os.environ.get("CI", "").lower() == "true":
        print("FAIL: " + reason + " (required in CI)")
        sys.exit(1)
    print("SKIP: " + reason)
    sys.exit(77)


def loopback_service(service_class, program):
    """The driver's service reached by 127.0.0.1: selenium names it "localhost", which does not resolve in a
    root without /etc/hosts (a fresh debootstrap root, some containers)."""
    from selenium.webdriver.common import utils

    class LoopbackService(service_class):
        @property
        def service_url(self):
            return "http://127.0.0.1:%d" % self.port

        def is_connectable(self):
            return utils.is_connectable(self.port, "127.0.0.1")

    return LoopbackService(program)


def xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def reserve_port():
    """A bound, not listening socket (SO_REUSEADDR) that keeps the port from every other test while the relay,
    which binds with SO_REUSEADDR too, listens on it."""
    reservation = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    reservation.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    reservation.bind(("127.0.0.1", 0))
    return reservation, reservation.getsockname()[1]


def spki_pin(cert_file):
    pubkey = subprocess.run(["openssl", "x509", "-in", cert_file, "-pubkey", "-noout"], check=True,
                            capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=pubkey, check=True,
                         capture_output=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


def wait_until(what, test, limit=WAIT):
    until = time.monotonic() + limit
    while True:
        try:
            value = test()
            if value:
                return value
        except Exception:  # noqa: BLE001 - the condition is retried until the limit
            pass
        if time.monotonic() > until:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.2)


def http(url, data=None, headers=None):
    request = urllib.request.Request(url, data=data, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=30) as answer:
            return answer.status, answer.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode("utf-8", "replace")


class Relay:
    def __init__(self, program, source, libdir):
        self.program = program
        self.source = source
        self.libdir = libdir
        self.root = tempfile.mkdtemp(prefix="kiv-diag-browser.")
        self.reservation, self.port = reserve_port()
        self.process = None
        self.relay = os.path.join(self.root, "var/opt/KIVRelay")
        self.cert = os.path.join(self.relay, "relay-tls.pem")

    def write_files(self):
        client = os.path.join(self.root, "var/opt/KIVClient")
        www = os.path.join(self.relay, "wwwrootkiv")
        for folder in (client, os.path.join(www, "Diagnostics"), os.path.join(self.root, "var/log"),
                       os.path.join(self.relay, "Mirror Server/inbox")):
            os.makedirs(folder, exist_ok=True)
        pki = os.path.join(self.source, "tools/pki/dev")
        with open(self.cert, "wb") as out:
            for name in ("relay.cert.pem", "owner.cert.pem", "registrar.cert.pem"):
                with open(os.path.join(pki, name), "rb") as part:
                    out.write(part.read())
        key = os.path.join(self.relay, "relay-tls.key")
        shutil.copyfile(os.path.join(pki, "relay.key.pem"), key)
        os.chmod(key, 0o600)
        for name in ("RelayDiagnostics.js", "RelayDiagnostics.css"):
            shutil.copyfile(os.path.join(self.source, "diagnostics", name), os.path.join(www, "Diagnostics", name))

        def setting(name, value):
            return "[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\%s]\nvalue = %s\n\n" % (name, value)

        config = "[Software\\Tavrix\\Trennavar Server\\GlobalOptions]\nStoragePath = %s\n\n" % self.relay
        config += "[Software\\Tavrix\\TrennavarClient\\GlobalOptions]\nStoragePath = %s\n\n" % client
        config += "[Software\\Tavrix\\Trennavar Server\\ClientRegister]\nRegistrationList Location = %s\n\n" % (
            os.path.join(self.relay, "RegistrationList.txt"))
        config += setting("_KIVRelay_HTTPServer_PortNumber", self.port)
        config += setting("_KIVRelay_HTTPServer_BindAddressList", "127.0.0.1")
        config += setting("_KIVRelay_HTTPServer_UseSSLFlag", 1)
        config += setting("_KIVRelay_HTTPServer_SSLCertificateFilePath", self.cert)
        config += setting("_KIVRelay_HTTPServer_SSLPrivateKeyFilePath", key)
        config += setting("_KIVRelay_Diagnostics_Enable", 1)
        config += setting("_KIVRelay_Diagnostics_Password", PASSWORD)
        config += setting("_KIVClient_Relay_NameOverride", NAME_OVERRIDE)
        with open(os.path.join(self.relay, "kivrelay.config"), "w") as out:
            out.write(config)
        open(os.path.join(client, "kivclient.config"), "w").close()
        with open(os.path.join(self.relay, "Mirror Server/inbox/qvemapfile.xml"), "w") as out:
            out.write('<?xml version="1.0" encoding="UTF-8"?>\r\n<URLtoID NextID="2">\r\n'
                      '<UrlToIdPair ID="1">%s</UrlToIdPair>\r\n</URLtoID>\r\n' % xml_escape(SITE_URL))
        subprocess.run([os.path.join(self.source, "tools/pki/make-dev-masthead.sh"),
                        os.path.join(self.relay, "actionsite.afxm")], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def start(self):
        self.write_files()
        env = dict(os.environ, KIV_ROOT=self.root, KIV_LIBPATH=self.libdir, LANG="C.UTF-8",
                   KIVClientActionMastheadPath=os.path.join(self.relay, "actionsite.afxm"))
        self.log = open(os.path.join(self.root, "stderr.txt"), "wb")
        self.process = subprocess.Popen([self.program, "-noservice"], cwd=self.root, env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT)

        def listening():
            if self.process.poll() is not None:
                raise SystemExit("the relay exited with status %d" % self.process.returncode)
            with socket.create_connection(("127.0.0.1", self.port), timeout=2):
                return True

        wait_until("the relay's port", listening)

    def url(self, path, https=True):
        return "%s://127.0.0.1:%d/%s" % ("https" if https else "http", self.port, path)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.reservation.close()
        if os.environ.get("KIV_BROWSER_KEEP"):
            print("kept " + self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)


def seed_fast_question(relay):
    body = json.dumps({"queries": [{"queryId": 7, "operatorId": 3, "queryBody": "<Q>names of computers</Q>"}]})
    status, _ = http(relay.url("notify", https=False), data=zlib.compress(body.encode()),
                     headers={"Content-Encoding": "deflate"})
    assert status == 200, "notify answered %d" % status
    wait_until("the fast question to be held",
               lambda: http(relay.url("retrieve-query-content?query-id=7", https=False))[0] == 200)


def read_page(read):
    """read() over elements of a page that may be reloading. Chromium reports an element the reload took away as
    a node that "does not belong to the document", not as a stale element: it is made the stale element that the
    waiting checks ignore, so the check runs again on the new page."""
    from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
    try:
        return read()
    except StaleElementReferenceException:
        raise
    except WebDriverException as error:
        if "does not belong to the document" not in str(error):
            raise
        raise StaleElementReferenceException(str(error)) from error


def queries_size(driver):
    from selenium.webdriver.common.by import By

    def read():
        for line in driver.find_elements(By.CSS_SELECTOR, ".formline"):
            if "Size of queries in queue:" in line.text:
                return line.text
        return ""
    return read_page(read)


def run(args):
    try:
        from selenium import webdriver
        from selenium.common.exceptions import NoAlertPresentException, StaleElementReferenceException
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support import expected_conditions
        from selenium.webdriver.support.ui import WebDriverWait
    except ImportError:
        skip_or_fail("python3-selenium is not installed")
    for program in (CHROMIUM, CHROMEDRIVER):
        if not os.access(program, os.X_OK):
            skip_or_fail(program + " is not installed")

    relay = Relay(args.relay, args.source, args.libdir)
    profile = tempfile.mkdtemp(prefix="kiv-diag-chromium.")
    driver = None
    try:
        relay.start()
        seed_fast_question(relay)

        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ("--headless=new", "--disable-gpu", "--user-data-dir=" + profile,
                         "--ignore-certificate-errors-spki-list=" + spki_pin(os.path.join(
                             args.source, "tools/pki/dev/relay.cert.pem")),
                         "--window-size=1200,2400", "--no-first-run", "--disable-dev-shm-usage",
                         # DevTools over a pipe, not a port on "localhost", which need not resolve
                         "--remote-debugging-pipe"):
            options.add_argument(argument)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = webdriver.Chrome(service=loopback_service(Service, CHROMEDRIVER), options=options)
        driver.set_page_load_timeout(WAIT)
        # A button that reloads the page leaves the elements a waiting check found stale: the check runs again.
        wait = WebDriverWait(driver, WAIT, ignored_exceptions=(StaleElementReferenceException,))

        driver.get(relay.url("rd"))
        wait.until(expected_conditions.title_is("Relay Diagnostics Login page"))
        assert "wrong" not in driver.find_element(By.TAG_NAME, "body").text
        # A wrong password brings the login page back saying so.
        driver.find_element(By.NAME, "password").send_keys("not " + PASSWORD)
        driver.find_element(By.CSS_SELECTOR, "input[type=submit]").click()
        wait.until(lambda d: "The password was wrong." in d.find_element(By.TAG_NAME, "body").text)
        assert driver.title == "Relay Diagnostics Login page", driver.title
        driver.find_element(By.NAME, "password").send_keys(PASSWORD)
        driver.find_element(By.CSS_SELECTOR, "input[type=submit]").click()
        wait.until(expected_conditions.title_is("Relay Diagnostics"))
        wait.until(lambda d: d.execute_script("return document.readyState") == "complete")

        session = [c for c in driver.get_cookies() if c["name"] == "KIVRelayDiagnosticsSession"]
        assert session and session[0].get("httpOnly") and session[0].get("secure"), driver.get_cookies()
        assert "KIVRelayDiagnosticsSession" not in driver.execute_script("return document.cookie")

        missing = [f for f in FUNCTIONS if driver.execute_script("return typeof window[arguments[0]]", f) != "function"]
        assert not missing, "functions missing: %s" % missing

        # The markup in the settings and the site map arrives as text: no element, no dialog.
        options_text = [o.get_attribute("textContent")
                        for o in driver.find_elements(By.CSS_SELECTOR, "select[name=url] option")]
        assert options_text == [SITE_URL], options_text
        assert not driver.find_elements(By.CSS_SELECTOR, "img[src=x]")
        driver.execute_script("toggle_visibility('RelayControlSettingsSection')")
        names = [li.text for li in driver.find_elements(By.CSS_SELECTOR, "#RelayControlSettingsSection li")]
        assert "_KIVClient_Relay_NameOverride: " + NAME_OVERRIDE in names, names
        assert driver.execute_script("return document.scripts.length") == 1

        # The seeded question shows in the queue, then the button empties it.
        assert "( 0 / " not in queries_size(driver), queries_size(driver)
        driver.find_element(By.XPATH, "//button[text()='Empty Query Queues']").click()
        wait.until(lambda d: "0.00% ( 0 / 104857600 Bytes )" in queries_size(d))
        assert http(relay.url("retrieve-query-content?query-id=7", https=False))[0] != 200
        driver.save_screenshot(args.screenshot)

        # The single-computer form, through "rd-proxy" to the client-register path.
        driver.find_element(By.CSS_SELECTOR, "#SingleComputerRequestsForm input[value=ForceRefresh]").click()
        driver.find_element(By.CSS_SELECTOR, "#SingleComputerRequestsForm input[name=ComputerID]").send_keys("12345")
        driver.find_element(By.XPATH, "//input[@type='submit' and contains(@onclick, "
                                      "'singleComputerClientRegisterRequest')]").click()
        # Answered in the page's status box, naming the path asked: the page stays, styled, for the next one.
        try:
            wait.until(lambda d: "answered 200" in status_text(d) and "Success" in status_text(d))
        except Exception:
            print("at " + driver.current_url + ":\n" + driver.page_source[:2000])
            raise
        asked = driver.find_element(By.ID, "rdstatus").get_attribute("data-request")
        assert "rd-proxy" in asked and "RequestType=NotifyClient" in asked and "ComputerID=12345" in asked, asked
        assert PASSWORD.split()[0] not in asked
        assert "/cgi-bin/qvtrennavar/ClientRegister.exe answered 200" in status_text(driver), status_text(driver)
        assert driver.title == "Relay Diagnostics" and "rd-proxy" not in driver.current_url, driver.current_url

        try:
            text = driver.switch_to.alert.text
            raise AssertionError("a dialog opened: " + text)
        except NoAlertPresentException:
            pass
        errors = [entry for entry in driver.get_log("browser")
                  if entry.get("level") == "SEVERE" and "favicon.ico" not in entry.get("message", "")]
        assert not errors, errors

        # The same form sent with nothing chosen and no computer: the answer is a plain text that names what
        # is missing, not an error page. (Its 400 shows in the console, so this comes after the console check.)
        driver.get(relay.url("rd"))
        wait.until(expected_conditions.title_is("Relay Diagnostics"))
        driver.find_element(By.XPATH, "//input[@type='submit' and contains(@onclick, "
                                      "'singleComputerClientRegisterRequest')]").click()
        wait.until(lambda d: "Error:" in status_text(d))
        shown = status_text(driver)
        assert shown.endswith('answered 400: Error: the request names no "Body" (the command) and "ComputerID" '
                              '(the computer)'), shown
        assert "failed" in driver.find_element(By.ID, "rdstatus").get_attribute("class")
        asked = driver.find_element(By.ID, "rdstatus").get_attribute("data-request")
        assert "ComputerID=&" in asked or asked.endswith("ComputerID="), asked
        print("browser test passed; screenshot " + args.screenshot)
        return 0
    finally:
        if driver is not None:
            driver.quit()
        relay.stop()
        shutil.rmtree(profile, ignore_errors=True)


def status_text(driver):
    def read():
        found = driver.find_elements("id", "rdstatus")
        return found[0].text.strip() if found else ""
    return read_page(read)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--relay", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--libdir", required=True)
    parser.add_argument("--screenshot", required=True)
    sys.exit(run(parser.parse_args()))


if __name__ == "__main__":
    main()
