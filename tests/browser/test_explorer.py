"""The explorer in headless Chromium, as a person uses it: search with
suggestions, an entity, a click on a neighbour in the picture, a claim, a
CSV download, and pages full of hostile text on which nothing may run.
Every page visited is saved as a picture under build/screenshots."""

from __future__ import annotations

import csv
import time
from pathlib import Path

import pytest
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as ec
from selenium.webdriver.support.ui import WebDriverWait

from harness import SHOTS, shoot
from veltor_quarn.ids import normalize_entity_id
from veltor_quarn.io.columns import FLAT_COLUMNS
from veltor_quarn.web._paths import segment
from web_data import HOSTILE


def wait(driver, seconds: float = 10) -> WebDriverWait:
    return WebDriverWait(driver, seconds)


def no_dialog(driver) -> bool:
    try:
        driver.switch_to.alert
    except NoAlertPresentException:
        return True
    return False


def test_search_suggests_as_one_types_and_opens_the_entity(browser, genes_url: str) -> None:
    browser.get(genes_url + "/")
    box = browser.find_element(By.ID, "q")
    box.send_keys("tumor prot")
    first = wait(browser).until(ec.visibility_of_element_located((By.CSS_SELECTOR, "#suggestions a")))
    assert "TP53 tumor protein p53" in first.text
    shoot(browser, SHOTS / "suggestions.png", full_page=False)
    first.click()
    wait(browser).until(ec.url_to_be(genes_url + "/entity/tp53"))
    assert browser.find_element(By.TAG_NAME, "h1").text == "TP53 tumor protein p53"


def test_search_results_page_lists_the_ranking(browser, genes_url: str) -> None:
    browser.get(genes_url + "/")
    box = browser.find_element(By.ID, "q")
    box.send_keys("protein\n")
    wait(browser).until(ec.url_contains("/search?q=protein"))
    names = [a.text for a in browser.find_elements(By.CSS_SELECTOR, "table.hits a.entity")]
    assert "TP53 tumor protein p53" in names
    shoot(browser, SHOTS / "search.png")


def click_node(driver, node_id: str) -> None:
    """Click an entity in the page's picture, a document in a frame."""
    frame = driver.find_element(By.CSS_SELECTOR, "iframe.picture")
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", frame)
    driver.switch_to.frame(frame)
    try:
        node = wait(driver).until(ec.element_to_be_clickable(
            (By.CSS_SELECTOR, f'a.node[data-id="{node_id}"] circle')))
        node.click()
    finally:
        driver.switch_to.default_content()


def test_a_click_on_a_neighbour_in_the_picture_opens_it(browser, genes_url: str) -> None:
    browser.get(genes_url + "/entity/tp53?depth=2")
    shoot(browser, SHOTS / "entity.png")
    browser.set_window_size(1280, 1000)
    click_node(browser, "mdm2")
    wait(browser).until(ec.url_to_be(genes_url + "/entity/mdm2"))
    assert browser.find_element(By.TAG_NAME, "h1").text == "MDM2 proto-oncogene"


def test_an_odd_id_opens_from_the_picture(browser, genes_url: str) -> None:
    for odd in ("a/b", "..", "x#y", "ünïcødé"):
        browser.get(genes_url + "/entity/brca1?nodes=300")
        stored = normalize_entity_id(odd)
        click_node(browser, stored)
        wait(browser).until(ec.url_to_be(f"{genes_url}/entity/{segment(stored)}"))
        assert browser.find_element(By.CSS_SELECTOR, "dd.id").text == stored


def test_a_claim_opens_with_its_provenance(browser, genes_url: str) -> None:
    browser.get(genes_url + "/entity/cdkn1a")
    link = next(a for a in browser.find_elements(By.CSS_SELECTOR, "a.claim")
                if a.get_attribute("href").endswith("/claim/c-cdkn1a-apo"))
    link.click()
    wait(browser).until(ec.url_to_be(genes_url + "/claim/c-cdkn1a-apo"))
    assert "western blot" in browser.find_element(By.CSS_SELECTOR, "pre.payload").text
    shoot(browser, SHOTS / "claim.png")


def test_claims_download_as_csv(browser, genes_url: str, downloads: Path) -> None:
    browser.get(genes_url + "/entity/tp53")
    browser.find_element(By.CSS_SELECTOR, "section.claims .downloads a[download]").click()
    target = downloads / "claims.csv"
    deadline = time.monotonic() + 20
    while not target.exists() and time.monotonic() < deadline:
        time.sleep(0.2)
    rows = list(csv.DictReader(target.open(encoding="utf-8")))
    assert list(rows[0]) == list(FLAT_COLUMNS)
    assert {r["claim_id"] for r in rows} >= {"c-tp53-act", "c-tp53-inh", "c-alias"}


def test_path_finder(browser, genes_url: str) -> None:
    browser.get(genes_url + "/path")
    browser.find_element(By.NAME, "from").send_keys("BRCA1")
    browser.find_element(By.NAME, "to").send_keys("apoptosis\n")
    wait(browser).until(ec.presence_of_element_located((By.CSS_SELECTOR, "ol.path")))
    steps = [li.find_element(By.CSS_SELECTOR, "a.entity").text for li in
             browser.find_elements(By.CSS_SELECTOR, "ol.path > li")]
    assert steps == ["brca1", "tp53", "cdkn1a", "apoptosis"]
    shoot(browser, SHOTS / "path.png")


HOSTILE_PAGES = ["/", "/entity/victim?depth=2", "/entity/victim/picture.svg?depth=2", "/entity/long", "/claim/long",
                 "/source/long"] + [
    page for i, text in enumerate(HOSTILE) for page in (
        f"/entity/{segment(normalize_entity_id(text))}", f"/claim/hostile-{i}", f"/source/{segment(text)}",
        f"/search?q={segment(text)}")
]


@pytest.mark.parametrize("page", HOSTILE_PAGES)
def test_hostile_text_runs_nothing_in_the_browser(browser, hostile_url: str, page: str) -> None:
    browser.get(hostile_url + page)
    assert no_dialog(browser)
    injected = browser.execute_script(
        "return [document.querySelectorAll('img, object, embed, [onload], [onerror]').length,"
        " document.scripts.length]")
    # The picture is a document of its own, without the page's script.
    assert injected == [0, 0 if page.endswith("picture.svg?depth=2") else 1]


def test_hostile_suggestions_run_nothing(browser, hostile_url: str) -> None:
    browser.get(hostile_url + "/entity/victim")
    shoot(browser, SHOTS / "hostile-entity.png")
    box = browser.find_element(By.ID, "q")
    for text in ("script alert", "img onerror", "svg onload"):
        box.clear()
        box.send_keys(text)
        items = wait(browser).until(ec.visibility_of_all_elements_located((By.CSS_SELECTOR, "#suggestions a")))
        assert items and no_dialog(browser)
        assert browser.execute_script("return document.querySelectorAll('#suggestions img, #suggestions svg').length") == 0
