#!/usr/bin/python3
"""A caller's browser on the board's web page: Debian's chromium, headless, through its WebDriver.

It logs in, downloads the packet (the file is saved and opened as a QWK packet), uploads a reply
packet, unsubscribes and subscribes an echo area, and logs out.
Usage: browser_test.py URL DOWNLOAD-DIR REP-FILE
"""
import os
import sys
import time
import zipfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

url, downloads, rep = sys.argv[1], sys.argv[2], sys.argv[3]


def fail(why):
    print("FAIL: " + why)
    sys.exit(1)


options = webdriver.ChromeOptions()
for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=420,900"):
    options.add_argument(arg)
options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                          "download.prompt_for_download": False})
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
wait = WebDriverWait(driver, 60)
try:
    driver.get(url + "/")
    driver.find_element(By.ID, "name").send_keys("Jo Caller")
    driver.find_element(By.ID, "password").send_keys("wrong")
    driver.find_element(By.ID, "login").click()
    wait.until(lambda d: "Wrong name or password." in d.page_source)
    time.sleep(1.2)  # the wait after a failed log-in
    driver.find_element(By.ID, "name").send_keys("Jo Caller")
    driver.find_element(By.ID, "password").send_keys("pass word 2")
    driver.find_element(By.ID, "login").click()
    wait.until(lambda d: "Logged in as" in d.page_source)
    # The page is the board's own: no script, nothing from elsewhere.
    if driver.find_elements(By.TAG_NAME, "script"):
        fail("the page has a script")
    cookies = {c["name"]: c for c in driver.get_cookies()}
    session = cookies.get("zelvic_session")
    if not session or not session["httpOnly"] or session.get("sameSite") != "Strict":
        fail("the session cookie is not HttpOnly and SameSite=Strict: %r" % session)

    # What the packet will hold, before he fetches it.
    counts = driver.find_element(By.ID, "counts").text
    if "E-mail (conference 0): 1 new" not in counts or "ZELVIC_CHAT (conference 65)" not in counts:
        fail("the page does not say what the packet will hold: %r" % counts)

    driver.find_element(By.ID, "download").click()
    packet = os.path.join(downloads, "ZELVIC.QWK")
    deadline = time.time() + 60
    while not os.path.exists(packet) and time.time() < deadline:
        time.sleep(0.2)
    if not os.path.exists(packet):
        fail("no ZELVIC.QWK was saved: %r" % os.listdir(downloads))
    with zipfile.ZipFile(packet) as z:
        names = [n.lower() for n in z.namelist()]
        if "messages.dat" not in names or "control.dat" not in names:
            fail("the packet is no QWK packet: %r" % names)

    driver.get(url + "/")
    wait.until(lambda d: d.find_elements(By.ID, "counts"))
    counts = driver.find_element(By.ID, "counts").text
    if "E-mail (conference 0): 0 new" not in counts:
        fail("after the download the page still counts his e-mail: %r" % counts)
    driver.find_element(By.ID, "rep").send_keys(rep)
    driver.find_element(By.ID, "upload").click()
    wait.until(lambda d: d.find_elements(By.ID, "lines"))
    lines = driver.find_element(By.ID, "lines").text
    if "Email to SYSOP" not in lines:
        fail("the upload's lines do not show the reply: " + lines)

    driver.get(url + "/areas")
    driver.find_element(By.XPATH, "//tr[td='ZELVIC_CHAT']//button[@value='unsubscribe']").click()
    wait.until(lambda d: "ZELVIC_CHAT unsubscribed." in d.page_source)
    driver.find_element(By.ID, "tag").send_keys("zelvic_chat")
    driver.find_element(By.ID, "subscribe").click()
    wait.until(lambda d: "ZELVIC_CHAT subscribed." in d.page_source)

    driver.get(url + "/")
    driver.find_element(By.ID, "logout").click()
    wait.until(lambda d: d.find_elements(By.ID, "login"))
    driver.get(url + "/areas")
    if not driver.find_elements(By.ID, "login") or "ZELVIC_CHAT" in driver.page_source:
        fail("the areas are reachable after logging out")
    print("PASS")
finally:
    driver.quit()
