"""bench/results.md and bench/results.png from the measurements of compare.py."""

from __future__ import annotations

import os
import platform
import statistics
from dataclasses import dataclass, field
from pathlib import Path

# Kinds of measurement: a whole phase in seconds, seconds per call, or a
# file size in bytes.
PHASE, PER_CALL, SIZE = "phase", "per_call", "size"
# Footnote marks, given in the order the notes first appear: 1, 2, ... in
# superscript digits, as many as there are notes.
_SUPERSCRIPT = str.maketrans("0123456789", "⁰¹²³⁴⁵⁶⁷⁸⁹")


def footnote_mark(n: int) -> str:
    return str(n).translate(_SUPERSCRIPT)


@dataclass
class Target:
    """What an issue asks of a row: at least `speedup` times the peer's speed,
    at most `us_per_call` microseconds per call, or at most `size_ratio`
    times the peer's size."""

    speedup: float | None = None
    us_per_call: float | None = None
    size_ratio: float | None = None

    def text(self) -> str:
        if self.speedup is not None:
            return f"≥ {self.speedup:g}x"
        if self.us_per_call is not None:
            return f"≤ {self.us_per_call:g} µs/call"
        return f"≤ {self.size_ratio:g}x"

    def met(self, ours: float, theirs: float) -> bool:
        if self.speedup is not None:
            return theirs / ours >= self.speedup
        if self.us_per_call is not None:
            return ours * 1e6 <= self.us_per_call
        return ours / theirs <= self.size_ratio


@dataclass
class Result:
    section: str
    phase: str
    peer: str
    ours: float
    theirs: float
    kind: str = PHASE
    target: Target | None = None
    note: str = ""  # a footnote to the row


@dataclass
class Run:
    """Everything the report says besides the rows: what ran, where, when,
    and how busy the machine was."""

    command: str
    started: str
    commit: str
    data: list[str]
    load_samples: list[float] = field(default_factory=list)


def machine() -> str:
    cpu, mem = "unknown CPU", ""
    try:
        cpu = next(line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name"))
        kb = next(int(line.split()[1]) for line in open("/proc/meminfo") if line.startswith("MemTotal"))
        mem = f", {kb / 2**20:.0f} GB RAM"
    except (OSError, StopIteration):
        pass
    return (f"{cpu}, {os.cpu_count()} cores{mem}, {platform.system()} {platform.release()},"
            f" Python {platform.python_version()}")


def _ms(seconds: float) -> str:
    return f"{seconds * 1000:,.1f} ms"


def _cell(value: float, kind: str) -> str:
    if kind == SIZE:
        return f"{value / 1e6:,.0f} MB"
    if kind == PER_CALL:
        return f"{value * 1e6:,.2f} µs/call"
    return _ms(value)


def _met(r: Result) -> tuple[str, str]:
    if r.target is None:
        return "", ""
    return r.target.text(), "yes" if r.target.met(r.ours, r.theirs) else "**no**"


def _ratio(x: float) -> str:
    return f"{x:.2f}x" if x >= 0.1 else f"{x:.2g}x"


def table(results: list[Result], marks: dict[str, str]) -> list[str]:
    """The section's timed rows, then its file sizes; each footnote gets the
    next mark the first time a row carries it."""

    def mark(r: Result) -> str:
        if r.note and r.note not in marks:
            marks[r.note] = footnote_mark(len(marks) + 1)
        return marks.get(r.note, "")

    lines = []
    speed = [r for r in results if r.kind != SIZE]
    if speed:
        lines += ["| phase | peer | speed-up | target | met | store | peer |",
                  "|---|---|---:|---|---|---:|---:|"]
        for r in speed:
            target, met = _met(r)
            lines.append(f"| {r.phase}{mark(r)} | {r.peer} | {_ratio(r.theirs / r.ours)} | {target} | {met} |"
                         f" {_cell(r.ours, r.kind)} | {_cell(r.theirs, r.kind)} |")
    sizes = [r for r in results if r.kind == SIZE]
    if sizes:
        lines += ["", "| on disk | peer | store ÷ peer | target | met | store | peer |",
                  "|---|---|---:|---|---|---:|---:|"]
        for r in sizes:
            target, met = _met(r)
            lines.append(f"| {r.phase}{mark(r)} | {r.peer} | {_ratio(r.ours / r.theirs)} | {target} | {met} |"
                         f" {_cell(r.ours, SIZE)} | {_cell(r.theirs, SIZE)} |")
    return lines


def write(out: Path, run: Run, results: list[Result]) -> None:
    loads, cores = run.load_samples, os.cpu_count() or 1
    lines = [
        "# Benchmark results",
        "",
        f"- Machine: {machine()}.",
        f"- Run: {run.started}, commit {run.commit}; command `{run.command}`.",
    ]
    if loads:
        lines.append(f"- Load average (1 minute) at the start {loads[0]:.2f}; during the run {min(loads):.2f} to"
                     f" {max(loads):.2f}, median {statistics.median(loads):.2f}, on {cores} cores (sampled at the"
                     " start of every phase).")
        if max(loads) > cores:
            lines.append("- The machine was shared and busy during this run: absolute times are inflated; the sides"
                         " of a row ran in turn, so their ratio suffers less.")
    lines += [f"- Data: {d}." for d in run.data]
    lines += [
        "",
        "Each figure is the median of whole phases over repeated runs, the store and its peers taking turns"
        " (store, peer, store, peer, ...). The speed-up says how many times faster the store is than the peer"
        " on the same data with the same answers (below 1: the peer is faster); every peer's answers are checked"
        " equal to the store's before a row is written, except where a note says otherwise. The target column"
        " holds what an open issue asks of the row.",
    ]
    marks: dict[str, str] = {}
    for section in dict.fromkeys(r.section for r in results):
        lines += ["", f"## {section}", ""] + table([r for r in results if r.section == section], marks)
    if marks:
        lines += [""] + [f"{m} {text}  " for text, m in marks.items()]
    (out / "results.md").write_text("\n".join(lines).rstrip() + "\n")
    chart(out / "results.png", results)
    print(f"wrote {out / 'results.md'}")


def chart(path: Path, results: list[Result]) -> None:
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib missing: no chart written")
        return
    rows = [r for r in results if r.kind != SIZE]
    several = len({r.section for r in rows}) > 1
    labels = [f"{r.phase}{' [' + r.section.split(' (')[0] + ']' if several else ''}\nvs {r.peer}" for r in rows]
    ratios = [r.theirs / r.ours for r in rows]
    fig, ax = plt.subplots(figsize=(10, 0.42 * len(rows) + 1.6))
    ax.barh(labels, ratios, color=["#2a7" if x >= 1 else "#c44" for x in ratios])
    ax.axvline(1.0, color="black", linewidth=0.8)
    for i, r in enumerate(rows):
        if r.target is not None and r.target.speedup is not None:
            ax.plot([r.target.speedup] * 2, [i - 0.4, i + 0.4], color="#225", linewidth=2)
    ax.set_xscale("log")
    ax.set_xlabel("speed-up over the peer (log scale; >1: the store is faster; dark ticks: the issue's targets)")
    ax.invert_yaxis()
    ax.tick_params(axis="y", labelsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=110, bbox_inches="tight")  # long labels stay whole
    plt.close(fig)
