"""Pictures of the explorer's pages on the demo store, for the guide.

    python tests/browser/shots.py demo_cache/store docs/guide/explorer

Serves the store with ``quarn serve``, opens each page in headless Chromium
and saves the visible part of it (1280 pixels wide) as PNG, once the
neighbourhood picture has been drawn.
"""

from __future__ import annotations

import sys
import tempfile
from pathlib import Path

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as ec
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import chromium, served, shoot  # noqa: E402
from veltor_quarn import QuarnStore  # noqa: E402
from veltor_quarn.web._paths import segment  # noqa: E402


def main(db: Path, out: Path) -> None:
    with QuarnStore.open_read_only(str(db)) as store:
        gene = store.resolve_readonly("TNF")
        claim = store.claims_for("TNF", predicate_type="causal", limit=1)[0]["claim_id"]
    pages = {
        "home": "/",
        "search": "/search?q=tumor+necrosis+factor",
        "entity": f"/entity/{segment(gene)}",
        "neighbourhood": f"/entity/{segment(gene)}?depth=2&nodes=60",
        "claim": f"/claim/{segment(claim)}",
        "path": "/path?from=TNF&to=GO%3A0006915&max_depth=3",
        "closure": f"/entity/{segment(gene)}/closure?predicates=activates,upregulates,downregulates&max_depth=4",
    }
    with served(db) as url, tempfile.TemporaryDirectory() as downloads:
        driver = chromium(Path(downloads), 1280, 860)
        try:
            for name, page in pages.items():
                driver.set_window_size(1280, 1800 if name == "entity" else 860)
                driver.get(url + page)
                frames = driver.find_elements(By.CSS_SELECTOR, "iframe.picture")
                if frames:
                    driver.execute_script("arguments[0].scrollIntoView()", frames[0])
                    driver.switch_to.frame(frames[0])
                    WebDriverWait(driver, 30).until(ec.presence_of_element_located((By.CSS_SELECTOR, "a.node")))
                    driver.switch_to.default_content()
                    if name != "neighbourhood":
                        driver.execute_script("window.scrollTo(0, 0)")
                print(shoot(driver, out / f"{name}.png", full_page=False))
        finally:
            driver.quit()


if __name__ == "__main__":
    main(Path(sys.argv[1]), Path(sys.argv[2]))
