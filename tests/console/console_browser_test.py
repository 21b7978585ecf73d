#!/usr/bin/env python3
"""The web console in headless Chromium against a running skp-emulator.

    console_browser_test.py BUILD_DIR OUT_DIR

Starts skp-emulator --bus 127.0.0.1:0 --control 127.0.0.1:0 from BUILD_DIR,
opens the console with the token and checks that both disks show; issues an
invoice through the library (skptool) and waits for it in the invoice table
and in the trace (2 seconds at most); adds a fault rule with the form and
sees the library's next issue fail as the rule says; unplugs disk 1 with its
button and sees it vanish from `skptool list`. Screenshots go to OUT_DIR.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.support.ui import Select, WebDriverWait

build, out_dir = sys.argv[1], sys.argv[2]
os.makedirs(out_dir, exist_ok=True)
emulator = os.path.join(build, "emulator", "skp-emulator")
skptool = os.path.join(build, "skptool")
work = tempfile.mkdtemp(prefix="skp-console-")


def fail(why):
    print("console test: FAILED: " + why, file=sys.stderr)
    sys.exit(1)


def tool(*args, expect=0):
    r = subprocess.run([skptool, "--bus", bus, *args], cwd=work, capture_output=True, text=True, timeout=60,
                       env=dict(os.environ, KAVRO_SKP_LOG_DIR=os.path.join(work, "log")))
    if expect is not None and r.returncode != expect:
        fail(f"skptool {' '.join(args)}: exit {r.returncode}, wanted {expect}\n{r.stdout}{r.stderr}")
    return r


def click(driver, element_id):
    """Clicks the element of that id; the cards are drawn anew as events
    come, so an element found a moment ago may be gone: find it again."""
    for _ in range(50):
        try:
            driver.find_element(By.ID, element_id).click()
            return
        except StaleElementReferenceException:
            time.sleep(0.05)
    fail("could not click " + element_id)


proc = subprocess.Popen([emulator, "--bus", "127.0.0.1:0", "--control", "127.0.0.1:0", "--quiet"],
                        stdout=subprocess.PIPE, text=True)
bus = url = None
try:
    for line in proc.stdout:
        if line.startswith("bus "):
            bus = line.split()[1]
        if line.startswith("control "):
            url = line.split()[1]
            break
    if not bus or not url:
        fail("the emulator printed no bus and control lines")

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1400,1300", "--user-data-dir=" + os.path.join(work, "profile")):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox does not run as root
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        # The page draws its cards and tables anew as events come.
        wait = WebDriverWait(driver, 10, ignored_exceptions=[StaleElementReferenceException])
        driver.get(url)
        wait.until(lambda d: d.find_elements(By.ID, "disk-1") and d.find_elements(By.ID, "disk-2"))
        wait.until(lambda d: "live" in d.find_element(By.ID, "connection").text)
        driver.save_screenshot(os.path.join(out_dir, "console-1-disks.png"))
        print("console test: both disks shown")

        # An invoice through the library: in the table and in the trace within 2 s.
        with open(os.path.join(work, "pin"), "w") as f:
            f.write("88888888\n")
        example = tool("template", "--type", "2", "--example").stdout
        with open(os.path.join(work, "invoice.txt"), "w") as f:
            f.write(example)
        issued = tool("--pin-file", "pin", "issue", "invoice.txt", "--type", "2")
        number = int(re.search(r"^number\s+(\d+)", issued.stdout, re.M).group(1))
        start = time.monotonic()
        WebDriverWait(driver, 2, poll_frequency=0.05, ignored_exceptions=[StaleElementReferenceException]).until(
            lambda d: d.find_elements(By.CSS_SELECTOR, f'#invoices tr[data-number="{number}"]')
            and d.find_elements(By.CSS_SELECTOR, '#trace tr[data-type="invoice"]'))
        print(f"console test: invoice {number} in the table and the trace after {time.monotonic() - start:.2f} s")
        driver.save_screenshot(os.path.join(out_dir, "console-2-invoice.png"))

        # A fault rule from the form: the next issue answers its status word, once.
        Select(driver.find_element(By.ID, "fault-disk")).select_by_value("1")
        Select(driver.find_element(By.ID, "fault-kind")).select_by_value("status")
        Select(driver.find_element(By.ID, "fault-command")).select_by_value("issue invoice")
        for field, value in (("fault-status", "0x6A84"), ("fault-count", "1"), ("fault-skip", "0")):
            e = driver.find_element(By.ID, field)
            e.clear()
            e.send_keys(value)
        click(driver, "fault-add")
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#faults tbody tr")) == 1)
        driver.save_screenshot(os.path.join(out_dir, "console-3-fault.png"))
        refused = tool("--pin-file", "pin", "issue", "invoice.txt", "--type", "2", expect=1)
        if "6a84" not in refused.stderr.lower():
            fail("the issue did not fail with the rule's status 6A84:\n" + refused.stderr)
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, '#trace tr[data-type="fault"]'))
        tool("--pin-file", "pin", "issue", "invoice.txt", "--type", "2")  # the rule was for one command
        print("console test: the form's fault rule failed the next issue with 6A84, once")

        # The unplug button: the disk leaves the bus.
        click(driver, "unplug-1")
        wait.until(lambda d: d.find_element(By.ID, "disk-1").get_attribute("data-plugged") == "false")
        listed = tool("list").stdout
        if "611234000001" in listed or "621234000002" not in listed:
            fail("after the unplug skptool list still shows disk 1 (or lost disk 2):\n" + listed)
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, '#trace tr[data-type="unplug"]'))
        driver.save_screenshot(os.path.join(out_dir, "console-4-unplugged.png"))
        print("console test: the unplug button took disk 1 off the bus")
    finally:
        driver.quit()
finally:
    proc.terminate()
    proc.wait(timeout=10)
print("console test: ok; screenshots in " + out_dir)
