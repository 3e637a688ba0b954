"""A served database and a headless Chromium driven through selenium, for
the browser tests and for the guide's screenshots."""

from __future__ import annotations

import contextlib
import shutil
import subprocess
import sys
from collections.abc import Iterator
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

ROOT = Path(__file__).resolve().parents[2]
SHOTS = ROOT / "build" / "screenshots"


@contextlib.contextmanager
def served(db: Path) -> Iterator[str]:
    """``quarn serve DB`` on a free loopback port; yields its address."""
    proc = subprocess.Popen([sys.executable, "-m", "veltor_quarn", "serve", str(db), "--port", "0"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL)
    try:
        line = proc.stdout.readline() if proc.stdout else ""
        if " at http" not in line:
            raise RuntimeError(f"quarn serve did not start: {line}{proc.stderr.read() if proc.stderr else ''}")
        yield line.split(" at ")[1].split()[0].rstrip("/")
    finally:
        proc.terminate()
        proc.wait(timeout=30)


def chromium(downloads: Path, width: int = 1280, height: int = 1000) -> webdriver.Chrome:
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                f"--window-size={width},{height}", "--lang=en-US", "--force-device-scale-factor=1"):
        options.add_argument(arg)
    options.add_experimental_option("prefs", {"download.default_directory": str(downloads),
                                              "download.prompt_for_download": False})
    driver = webdriver.Chrome(options=options, service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"))
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(downloads)})
    return driver


def shoot(driver: webdriver.Chrome, path: Path, full_page: bool = True) -> Path:
    """A picture of the page, the whole height of it when ``full_page``."""
    path.parent.mkdir(parents=True, exist_ok=True)
    if full_page:
        height = driver.execute_script("return document.documentElement.scrollHeight")
        width = driver.execute_script("return document.documentElement.scrollWidth")
        driver.set_window_size(max(width, 1280), min(max(height, 600), 4000))
    driver.save_screenshot(str(path))
    return path
