#!/usr/bin/env python3
"""Figures of the throughput benchmark, from the rows scripts/bench.sh wrote.

    python3 bench/report.py RESULTS [--no-docs] [--terminal-only | --capped-only]

RESULTS is the folder scripts/bench.sh fills (build/bench-results): meta.txt
(NAME=VALUE lines), pipe.tsv, rss.tsv, terminal.tsv, capped.tsv and
links.tsv (one row per job: side, video MB (in capped.tsv the cap a
connection, KiB/s; in links.tsv the link, RATE:DELAY in KiB/s and ms), bytes
of both streams, then NAME=VALUE fields; a cpu field is "user+system"
seconds), pages.txt (the driver's page lines, each after its kind),
link-check.txt and link-lag.txt (the capped link's own figures, and in
link-check.txt each curl of the link measured alone: "link" or "curl", the
link, then NAME=VALUE fields) and ca-loads.tsv (where, then the opens of the
test authority's file and of the system's store, and the connections, of
one job under strace). In links.tsv the side kavrel-wine is kavrel.exe's
job under Wine (scripts/bench.sh --wine), set beside the Linux one.
Prints the figures; unless --no-docs, writes docs/performance.md from
bench/performance.md.in (with --terminal-only, only its terminal section,
from bench/on-a-terminal.md.in; with --capped-only, only its capped
section, from bench/capped.md.in), docs/throughput.png and docs/capped.png
with gnuplot. Needs nothing beyond Debian's python3.
"""

import argparse
import os
import re
import statistics
import string
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent

# Targets: the open loopback's download phase against curl's and its whole
# job against curl + ffmpeg + 1 s (no longer than either), and the driver's
# peak resident set (KiB, as ru_maxrss gives it) in every run.
DOWNLOAD_RATIO = 1.00
JOB_RATIO = 1.00
RSS_LIMIT_KB = 20 * 1024
# kavrel.exe's download phase under Wine, against the Linux build's on the
# same link: within this share of it, either way.
WINE_SHARE = 0.10


@dataclass
class Job:
    side: str
    video_mb: int
    bytes: int
    fields: dict = field(default_factory=dict)

    def number(self, name):
        value = self.fields[name]
        return sum(float(part) for part in value.split("+"))

    # The figures every side has (or None), worked out from its own fields.
    @property
    def download(self):
        if "download" in self.fields:
            return self.number("download")
        return self.number("t1") - self.number("t0")

    @property
    def job(self):
        if "job" in self.fields:
            return self.number("job")
        return self.number("t2") - self.number("t0") if "t2" in self.fields else None

    @property
    def download_cpu(self):
        if "download_cpu" in self.fields:
            return self.number("download_cpu")
        if "curl_audio_cpu" in self.fields:
            return self.number("curl_audio_cpu") + self.number("curl_video_cpu")
        return None

    @property
    def cpu(self):
        if "cpu" in self.fields:
            return self.number("cpu")
        if "ffmpeg_cpu" in self.fields:
            return self.download_cpu + self.number("ffmpeg_cpu")
        return None

    @property
    def console(self):
        # What reached the pipe when there is one, else what the console wrote.
        for name in ("pipe_bytes", "console_bytes"):
            if name in self.fields:
                return self.number(name)
        return None


def read_jobs(path):
    jobs = []
    if not path.exists():
        return jobs
    for line in path.read_text().splitlines():
        if not line.strip():
            continue
        side, video_mb, size, rest = (line.split("\t", 3) + [""])[:4]
        fields = dict(item.split("=", 1) for item in rest.split() if "=" in item)
        # A link is named RATE:DELAY, a size or a cap by a number.
        where = int(video_mb) if video_mb.isdigit() else video_mb
        jobs.append(Job(side, where, int(size), fields))
    return jobs


def read_labelled(path):
    """(kind, where, {name: value}) for each tab-separated line of `path`."""
    lines = []
    if not path.exists():
        return lines
    for line in path.read_text().splitlines():
        parts = line.split("\t")
        if len(parts) < 2:
            continue
        rest = parts[2] if len(parts) > 2 else ""
        fields = dict(item.split("=", 1) for item in rest.split() if "=" in item)
        lines.append((parts[0], parts[1], fields))
    return lines


def read_meta(path):
    meta = {}
    for line in path.read_text().splitlines():
        if "=" in line:
            name, value = line.split("=", 1)
            meta[name] = value
    return meta


def read_pages(path):
    """(kind, {name: number}) for each line of the driver's page reads."""
    pages = []
    if not path.exists():
        return pages
    for line in path.read_text().splitlines():
        words = line.split()
        if len(words) < 3:
            continue
        values = dict(word.split("=", 1) for word in words[2:] if "=" in word)
        pages.append((words[0], {name: float(value) for name, value in values.items()}))
    return pages


def median(values):
    values = [value for value in values if value is not None]
    if not values:
        raise SystemExit("report: no rows for a figure the report needs")
    return statistics.median(values)


def fmt(value, places=2):
    return f"{value:.{places}f}"


def met(condition):
    return "met" if condition else "**missed**"


class Figures:
    """The medians of one file of jobs, by side and size."""

    def __init__(self, jobs):
        self.jobs = jobs

    def of(self, side, video_mb):
        return [job for job in self.jobs if job.side == side and job.video_mb == video_mb]

    def med(self, side, video_mb, figure):
        return median(getattr(job, figure) for job in self.of(side, video_mb))

    def spread(self, side, video_mb, figure):
        values = sorted(getattr(job, figure) for job in self.of(side, video_mb))
        return f"{values[0]:.3f}–{values[-1]:.3f}"

    def round_ratio(self, side, other, figure, sides_per_round):
        """The ratio taken within each round, then the median: the sides of
        one round ran within seconds of each other, so load that comes and
        goes moves it less than the ratio of the medians."""
        ratios = []
        for start in range(0, len(self.jobs), sides_per_round):
            one_round = self.jobs[start:start + sides_per_round]
            mine = [getattr(job, figure) for job in one_round if job.side == side]
            theirs = [getattr(job, figure) for job in one_round if job.side == other]
            if mine and theirs and theirs[0]:
                ratios.append(mine[0] / theirs[0])
        return median(ratios)


def command_line(*argv, stream="stdout"):
    try:
        done = subprocess.run(argv, capture_output=True, text=True, check=False)
    except OSError:
        return ""
    text = done.stdout if stream == "stdout" else done.stderr
    return text.splitlines()[0] if text else ""


def machine():
    cpu_model = ""
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            cpu_model = line.split(":", 1)[1].strip()
            break
    memory_kb = 0
    for line in Path("/proc/meminfo").read_text().splitlines():
        if line.startswith("MemTotal:"):
            memory_kb = int(line.split()[1])
    system = ""
    for line in Path("/etc/os-release").read_text().splitlines():
        if line.startswith("PRETTY_NAME="):
            system = line.split("=", 1)[1].strip('"')
    return {
        "cpu_model": cpu_model,
        "cores": os.cpu_count(),
        "memory_gib": memory_kb // (1024 * 1024),
        "system": system,
        "kernel": os.uname().release,
        "curl_version": " ".join(command_line("curl", "--version").split()[:3]),
        "nginx_version": command_line("nginx", "-v", stream="stderr").split("nginx/")[-1],
        "ffmpeg_version": (command_line("ffmpeg", "-version").split() + ["", "", ""])[2],
        "libxml2_version": command_line("dpkg-query", "-W", "-f=${Version}", "libxml2"),
        "xterm_version": command_line("xterm", "-version"),
    }


def terminal_section(meta, terminal):
    v = int(meta["video_mb"])
    figures = {}
    for key, side in (("kt", "kavrel-term"), ("kp", "kavrel"), ("ct", "curl-term"),
                      ("tr", "reference")):
        figures[key + "_dl"] = terminal.med(side, v, "download")
        figures[key + "_range"] = terminal.spread(side, v, "download")
        if side != "curl-term":
            figures[key + "_job"] = terminal.med(side, v, "job")
    for key, side in (("kt", "kavrel-term"), ("kp", "kavrel")):
        figures[key + "_cpu"] = terminal.med(side, v, "download_cpu")
        figures[key + "_console"] = terminal.med(side, v, "console")
    pipe_ratio = figures["kt_dl"] / figures["kp_dl"]
    curl_ratio = figures["kt_dl"] / figures["ct_dl"]
    job_ratio = figures["kt_job"] / figures["tr_job"]
    pipe_paired = terminal.round_ratio("kavrel-term", "kavrel", "download", 4)
    curl_paired = terminal.round_ratio("kavrel-term", "curl-term", "download", 4)
    job_paired = terminal.round_ratio("kavrel-term", "reference", "job", 4)
    values = {
        "kt_dl": fmt(figures["kt_dl"], 3), "kp_dl": fmt(figures["kp_dl"], 3),
        "ct_dl": fmt(figures["ct_dl"], 3), "tr_dl": fmt(figures["tr_dl"], 3),
        "kt_range": figures["kt_range"], "kp_range": figures["kp_range"],
        "ct_range": figures["ct_range"], "tr_range": figures["tr_range"],
        "kt_job": fmt(figures["kt_job"], 3), "kp_job": fmt(figures["kp_job"], 3),
        "tr_job": fmt(figures["tr_job"], 3),
        "kt_cpu": fmt(figures["kt_cpu"]), "kp_cpu": fmt(figures["kp_cpu"]),
        "kt_console": fmt(figures["kt_console"], 0), "kp_console": fmt(figures["kp_console"], 0),
        "pipe_ratio": fmt(pipe_ratio, 3), "pipe_paired": fmt(pipe_paired, 3),
        "pipe_met": met(pipe_ratio <= 1.10),
        "curl_ratio": fmt(curl_ratio, 3), "curl_paired": fmt(curl_paired, 3),
        "curl_met": met(curl_ratio <= 1.10),
        "term_job_ratio": fmt(job_ratio, 3), "term_job_paired": fmt(job_paired, 3),
        "term_job_met": met(job_ratio <= 1.05),
        "terminal_mb": fmt(terminal.of("kavrel-term", v)[0].bytes / 1e6, 0),
    }
    print(f"""
Kavrel with its console in xterm, video {v} MB + audio {meta['audio_mb']} MB, {meta['rounds']} rounds (medians)
  download phase  xterm {values['kt_dl']} s  pipe {values['kp_dl']} s  curl meter in xterm {values['ct_dl']} s  reference {values['tr_dl']} s
                  xterm / pipe {values['pipe_ratio']} ({values['pipe_met']}, target <= 1.10; within rounds {values['pipe_paired']}), xterm / curl in xterm {values['curl_ratio']} ({values['curl_met']}, target <= 1.10; within rounds {values['curl_paired']})
  whole job       xterm {values['kt_job']} s  pipe {values['kp_job']} s  reference {values['tr_job']} s  xterm / reference {values['term_job_ratio']} ({values['term_job_met']}, target <= 1.05; within rounds {values['term_job_paired']})
  CPU             download phase, Kavrel's own: xterm {values['kt_cpu']} s, pipe {values['kp_cpu']} s
  console         {values['kt_console']} bytes to xterm, {values['kp_console']} bytes to the pipe
  load average    start {meta['terminal_start_load']}, end {meta['end_load']}""")
    return values


def cap_name(cap):
    return f"{cap // 1024} MiB/s" if cap % 1024 == 0 else f"{cap} KiB/s"


def link_name(link):
    rate, delay = link.split(":")
    return f"{cap_name(int(rate))}, {delay} ms"


def place_name(where):
    """"open", "link RATE:DELAY" or "wine link RATE:DELAY" (kavrel.exe under
    Wine), as the script names where it counted."""
    if where.startswith("wine "):
        return f"kavrel.exe under Wine, {place_name(where[5:])}"
    if where.startswith("link "):
        return f"far link, {link_name(where[5:])}"
    return "open loopback" if where == "open" else where


# The links with a target: Kavrel's download phase no longer than aria2c's
# with both files at once there (a user far from a capped CDN).
TARGET_LINKS = ("2048:50", "1024:100")
CAPPED_SIDES = ("kavrel", "curl", "aria2c", "aria2c-both")


def link_check_figures(lines):
    """The link measured alone: each curl's rate from its first byte to its
    last (MiB/s), and the link's own figures."""
    rates = []
    link = {}
    for kind, _, fields in lines:
        if kind == "curl":
            moving = float(fields["total"]) - float(fields["first_byte"])
            rates.append(float(fields["bytes"]) / moving / (1024 * 1024))
        elif kind == "link" and not link:
            link = fields
    if not rates or not link:
        return None
    walls = [float(fields["total"]) for kind, _, fields in lines if kind == "curl"]
    cpu = sum(float(part) for part in link["cpu"].split("+"))
    return {
        "connections": len(rates), "rate_median": statistics.median(rates),
        "rate_min": min(rates), "cpu": cpu, "cpu_share": cpu / max(walls) * 100,
        "late_max_ms": float(link["late_max_ms"]),
        "late_share": int(link["late_over_5ms"]) / max(int(link["pieces"]), 1) * 100,
    }


def wine_figures(links):
    """For each link where kavrel.exe ran under Wine: the link, the Linux
    build's and the Windows build's download phase and whole job (medians),
    Wine's over Linux's taken within each round (the two sides of one round
    ran within a minute of each other; each side runs once a round, so the
    n-th run of each is in round n), and the Windows build's peak working
    set (KiB, under Wine: Wine's own libraries are in it)."""
    figures = []
    for link in dict.fromkeys(job.video_mb for job in links.jobs if job.side == "kavrel-wine"):
        linux, wine = links.of("kavrel", link), links.of("kavrel-wine", link)
        if not linux:
            continue
        paired = median(w.download / k.download for k, w in zip(linux, wine))
        figures.append((link, links.med("kavrel", link, "download"),
                        links.med("kavrel-wine", link, "download"),
                        links.med("kavrel", link, "job"), links.med("kavrel-wine", link, "job"),
                        paired, max(job.number("rss_kb") for job in wine)))
    return figures


def within_wine_share(ratio):
    return abs(ratio - 1) <= WINE_SHARE + 1e-9


def capped_section(meta, capped, links=None, check_lines=(), lag_lines=(), ca_lines=()):
    """The medians at each cap and on each link, the ratios and the targets:
    Kavrel's download phase no slower than aria2c's (-x8, one file after the
    other) at every cap, no slower than aria2c -j16's (both files at once)
    on the links of TARGET_LINKS, its peak resident set within the limit in
    every capped run, and there kavrel.exe's under Wine within WINE_SHARE
    of it, where it ran."""
    links = links or Figures([])
    caps = [int(cap) for cap in meta["caps"].split()]
    rows = []
    for cap in caps:
        rows.append((cap, *(capped.med(side, cap, "download") for side in CAPPED_SIDES)))
    link_rows = []
    for link in meta.get("links", "").split():
        if not links.of("kavrel", link):
            continue
        link_rows.append((link, links.med("kavrel", link, "download"),
                          links.med("kavrel", link, "job"),
                          *(links.med(side, link, "download") for side in CAPPED_SIDES[1:])))
    kavrel_jobs = [job for job in capped.jobs + links.jobs if job.side == "kavrel"]
    if not kavrel_jobs:
        raise SystemExit("report: no capped run of Kavrel")
    rss_peak = max(job.number("rss_kb") for job in kavrel_jobs)
    pair_mb = kavrel_jobs[0].bytes / 1e6
    verdicts = [met(kavrel <= aria2c) for _, kavrel, _, aria2c, _ in rows]
    link_verdicts = [(link, kavrel / both, met(kavrel <= both))
                     for link, kavrel, _, _, _, both in link_rows if link in TARGET_LINKS]
    wine = wine_figures(links)
    wine_verdicts = [(link, wine_dl / linux_dl, met(within_wine_share(wine_dl / linux_dl)))
                     for link, linux_dl, wine_dl, *_ in wine if link in TARGET_LINKS]
    check = link_check_figures(check_lines)
    lag = {where: float(fields["late_max_ms"]) for kind, where, fields in lag_lines
           if kind == "link"}

    values = {
        "capped_mb": fmt(pair_mb, 1),
        "capped_caps": ", ".join(cap_name(cap) for cap in caps),
        "capped_rows": "".join(
            f"| {cap} | {kavrel:.2f} | {curl:.2f} | {aria2c:.2f} | {both:.2f} | "
            f"{kavrel / curl:.3f} | {kavrel / aria2c:.3f} | {kavrel / both:.3f} |\n"
            for cap, kavrel, curl, aria2c, both in rows),
        "link_rows": "".join(
            f"| {link_name(link)} | {kavrel:.2f} | {job:.2f} | {curl:.2f} | {aria2c:.2f} | "
            f"{both:.2f} | {kavrel / aria2c:.3f} | {kavrel / both:.3f} | "
            f"{lag[link]:.1f} |\n" if link in lag else
            f"| {link_name(link)} | {kavrel:.2f} | {job:.2f} | {curl:.2f} | {aria2c:.2f} | "
            f"{both:.2f} | {kavrel / aria2c:.3f} | {kavrel / both:.3f} | – |\n"
            for link, kavrel, job, curl, aria2c, both in link_rows),
        "capped_targets": "".join(
            f"| Kavrel's download phase ≤ aria2c's at {cap_name(cap)} (limit_rate) | "
            f"{kavrel / aria2c:.3f} × | {verdict} |\n"
            for (cap, kavrel, _, aria2c, _), verdict in zip(rows, verdicts)) + "".join(
            f"| Kavrel's download phase ≤ aria2c -x16 -j16's on the link at "
            f"{link_name(link)} | {ratio:.3f} × | {verdict} |\n"
            for link, ratio, verdict in link_verdicts) + "".join(
            f"| kavrel.exe under Wine within {WINE_SHARE * 100:.0f} % of Linux's download phase "
            f"on the link at {link_name(link)} | {ratio:.3f} × | {verdict} |\n"
            for link, ratio, verdict in wine_verdicts),
        "wine_table": (
            f"With {meta.get('wine_version') or 'Wine'}:\n\n"
            "| link: cap a connection, delay one way | Kavrel on Linux (s) | kavrel.exe under "
            "Wine (s) | Wine ÷ Linux | Wine ÷ Linux within rounds | whole job, Linux (s) | "
            "whole job, Wine (s) | peak working set under Wine (MB) |\n"
            "| --- | --- | --- | --- | --- | --- | --- | --- |\n" + "".join(
                f"| {link_name(link)} | {linux_dl:.2f} | {wine_dl:.2f} | "
                f"{wine_dl / linux_dl:.3f} | {paired:.3f} | {linux_job:.2f} | {wine_job:.2f} | "
                f"{rss / 1024:.1f} |\n"
                for link, linux_dl, wine_dl, linux_job, wine_job, paired, rss in wine)
            if wine else "Not measured in this run (`scripts/bench.sh --wine` measures it).\n"),
        "capped_met": met(all(verdict == "met" for verdict in verdicts)),
        "link_met": met(all(verdict == "met" for _, _, verdict in link_verdicts)),
        "capped_rss_kb": f"{rss_peak:.0f}", "capped_rss_mb": fmt(rss_peak / 1024, 1),
        "capped_rss_met": met(rss_peak <= RSS_LIMIT_KB),
        "rss_limit_mb": str(RSS_LIMIT_KB // 1024),
        "link_check": (
            f"{check['connections']} connections at once: from its first byte to its last, "
            f"each got {check['rate_median']:.3f} MiB/s (median; the slowest "
            f"{check['rate_min']:.3f}) of its 2 MiB/s; the link used {check['cpu']:.2f} s of "
            f"CPU ({check['cpu_share']:.1f} % of one core over the check), and sent each piece "
            f"at most {check['late_max_ms']:.1f} ms after it was due "
            f"({check['late_share']:.2f} % of the pieces more than 5 ms late)"
            if check else "not measured in this run"),
        "link_check_met": met(check is not None and check["rate_min"] >= 2 * 0.95),
        "link_check_min": fmt(check["rate_min"], 3) if check else "–",
        "ca_rows": "".join(
            f"| {place_name(where)} | {fields.get('connections', '–')} | "
            f"{fields.get('ca_opens', '–')} | {fields['system_opens']} |\n"
            for _, where, fields in ca_lines),
    }
    lines = "\n".join(
        f"  {cap:>6} KiB/s    Kavrel {kavrel:7.2f} s  curl {curl:7.2f} s  aria2c {aria2c:7.2f} s"
        f"  aria2c -j16 {both:7.2f} s  Kavrel / aria2c {kavrel / aria2c:.3f} ({verdict}, target <= 1)"
        for (cap, kavrel, curl, aria2c, both), verdict in zip(rows, verdicts))
    link_lines = "\n".join(
        f"  {link_name(link):>18}  Kavrel {kavrel:6.2f} s (job {job:6.2f} s)  curl {curl:6.2f} s"
        f"  aria2c {aria2c:6.2f} s  aria2c -j16 {both:6.2f} s  Kavrel / aria2c -j16 "
        f"{kavrel / both:.3f}"
        for link, kavrel, job, curl, aria2c, both in link_rows)
    for link, linux_dl, wine_dl, _, wine_job, paired, _ in wine:
        verdict = (f"{met(within_wine_share(wine_dl / linux_dl))}, target" if link in TARGET_LINKS
                   else "no target;")
        link_lines += (
            f"\n  {link_name(link):>18}  kavrel.exe under Wine {wine_dl:6.2f} s (job "
            f"{wine_job:6.2f} s)  Wine / Linux {wine_dl / linux_dl:.3f} ({verdict} within "
            f"{WINE_SHARE * 100:.0f} %; within rounds {paired:.3f})")
    print(f"""
Each connection capped, video {meta['capped_video_mb']} MB + audio {meta['capped_audio_mb']} MB = {values['capped_mb']} MB, {meta['capped_rounds']} rounds (medians of the download phase)
{lines}
{link_lines}
  link alone      {values['link_check']}
  peak RSS        Kavrel {values['capped_rss_kb']} KB  ({values['capped_rss_met']}, target <= {values['rss_limit_mb']} MB)
  load average    start {meta['capped_start_load']}, end {meta['capped_end_load']}""")
    return values, rows, link_rows, wine


def main_figures(meta, pipe, rss, pages):
    v = int(meta["video_mb"])
    main_bytes = pipe.of("kavrel", v)[0].bytes
    k = {name: pipe.med("kavrel", v, name)
         for name in ("download", "job", "download_cpu", "cpu", "console")}
    r = {name: pipe.med("reference", v, name)
         for name in ("download", "job", "download_cpu", "cpu")}
    k_check = median(job.number("check") for job in pipe.of("kavrel", v))
    check_share = k_check / k["job"] * 100
    dl_ratio = k["download"] / r["download"]
    job_ratio = k["job"] / r["job"]

    rss_sizes = sorted(int(size) for size in meta["rss_sizes"].split())
    small, large = rss_sizes[0], rss_sizes[-1]
    rss_small = max(job.number("rss_kb") for job in rss.of("kavrel", small))
    rss_large = max(job.number("rss_kb") for job in rss.of("kavrel", large))
    rss_peak = max(job.number("rss_kb") for job in rss.jobs)
    rss_growth = (rss_large - rss_small) / rss_small * 100

    def page(kind, mb, name):
        for page_kind, values in pages:
            if page_kind == kind and mb * 1e6 <= values["bytes"] < mb * 1e6 + 1e5:
                return values[name]
        raise SystemExit(f"report: no {kind} page read of {mb} MB")

    page5 = page("plain", 5, "read")
    scan_plain = page("plain", 10, "scans_min") / 10 / page("plain", 1, "scans_min")
    scan_crowded = page("crowded", 10, "scans_min") / 10 / page("crowded", 1, "scans_min")
    read_plain = page("plain", 10, "read_min") / 10 / page("plain", 1, "read_min")

    sizes = sorted({v, *(int(size) for size in meta["plot_sizes"].split())})
    plot = []
    for size in sizes:
        if not pipe.of("kavrel", size):
            continue
        megabytes = pipe.of("kavrel", size)[0].bytes / 1e6
        plot.append((megabytes, megabytes / pipe.med("kavrel", size, "download"),
                     megabytes / pipe.med("reference", size, "download")))

    values = {
        "main_mb": fmt(main_bytes / 1e6, 0),
        "k_dl": fmt(k["download"], 3), "r_dl": fmt(r["download"], 3), "dl_ratio": fmt(dl_ratio, 3),
        "k_job": fmt(k["job"], 3), "r_job": fmt(r["job"], 3), "job_ratio": fmt(job_ratio, 3),
        "k_mbs": fmt(main_bytes / 1e6 / k["download"], 0),
        "r_mbs": fmt(main_bytes / 1e6 / r["download"], 0),
        "k_dlcpu": fmt(k["download_cpu"]), "r_dlcpu": fmt(r["download_cpu"]),
        "dlcpu_ratio": fmt(k["download_cpu"] / r["download_cpu"]),
        "k_cpu": fmt(k["cpu"]), "r_cpu": fmt(r["cpu"]), "cpu_ratio": fmt(k["cpu"] / r["cpu"]),
        "k_console_mb": fmt(k["console"] / 1e6, 1),
        "k_check_ms": fmt(k_check * 1000), "check_share": fmt(check_share, 3),
        "size_rows": "".join(f"| {mb:.0f} | {kmbs:.0f} | {rmbs:.0f} | {rmbs / kmbs:.3f} |\n"
                             for mb, kmbs, rmbs in plot),
        "rss_small": f"{rss_small:.0f}", "rss_large": f"{rss_large:.0f}",
        "rss_small_size": str(small), "rss_large_size": str(large),
        "rss_growth": fmt(rss_growth, 1), "rss_peak_mb": fmt(rss_peak / 1024, 1),
        "page_rows": "".join(
            f"| {kind} | {values['bytes'] / 1e6:.1f} | {values['read']:.2f} | "
            f"{values['read_min']:.2f} | {values['parse']:.2f} | {values['scans']:.3f} | "
            f"{values['scans_min']:.3f} |\n" for kind, values in pages),
        "page5": fmt(page5, 1), "page5_min": fmt(page("plain", 5, "read_min"), 1),
        "scan_plain": fmt(scan_plain), "scan_crowded": fmt(scan_crowded),
        "read_plain": fmt(read_plain),
        "dl_met": met(dl_ratio <= DOWNLOAD_RATIO), "job_met": met(job_ratio <= JOB_RATIO),
        "check_met": met(check_share < 1),
        "rss_met": met(rss_peak <= RSS_LIMIT_KB and -10 <= rss_growth <= 10),
        "page_met": met(page5 <= 20),
        "scan_met": met(scan_plain <= 1.5 and scan_crowded <= 1.5),
        "half_page_runs": str((int(meta["page_runs"]) + 1) // 2),
        "rss_limit_mb": str(RSS_LIMIT_KB // 1024),
    }
    print(f"""
Kavrel vs curl + ffmpeg, video {v} MB + audio {meta['audio_mb']} MB, {meta['rounds']} rounds (medians)
  download phase  Kavrel {values['k_dl']} s  reference {values['r_dl']} s  ratio {values['dl_ratio']}  ({values['dl_met']}, target <= {DOWNLOAD_RATIO:.2f})
  whole job       Kavrel {values['k_job']} s  reference {values['r_job']} s  ratio {values['job_ratio']}  ({values['job_met']}, target <= {JOB_RATIO:.2f})
  throughput      Kavrel {values['k_mbs']} MB/s  reference {values['r_mbs']} MB/s
  joined check    Kavrel {values['k_check_ms']} ms, {values['check_share']} % of the whole job  ({values['check_met']}, target < 1 %)
  CPU (user+sys)  download: Kavrel {values['k_dlcpu']} s, reference {values['r_dlcpu']} s; whole job: Kavrel {values['k_cpu']} s, reference {values['r_cpu']} s
  console         Kavrel wrote {values['k_console_mb']} MB of progress text to the pipe
  peak RSS        {small} MB: {values['rss_small']} KB, {large} MB: {values['rss_large']} KB, growth {values['rss_growth']} %  ({values['rss_met']}, target <= {RSS_LIMIT_KB // 1024} MB, within 10 %)
  5 MB page read  {values['page5']} ms median, {values['page5_min']} ms fastest  ({values['page_met']}, target <= 20 ms); scans per byte 10 MB / 1 MB: plain {values['scan_plain']}, crowded {values['scan_crowded']} ({values['scan_met']})
  load average    start {meta['start_load']}, end {meta['end_load']}""")
    return values, plot


def draw(plot, picture):
    data = "".join(f"{mb:.10g} {kmbs:.10g} {rmbs:.10g}\n" for mb, kmbs, rmbs in plot)
    script = f"""set terminal pngcairo size 900,560 font "DejaVu Sans,11"
set output "{picture}"
set title "Download phase throughput on 127.0.0.1 (median of rounds, both streams)"
set xlabel "stream size, audio + video (MB)"
set ylabel "throughput (MB/s)"
set yrange [0:*]
set xrange [0:*]
set key bottom right
set grid
$data << EOD
{data}EOD
plot $data using 1:2 with linespoints lw 2 pt 7 title "Kavrel (driver, console on a pipe)", \\
     $data using 1:3 with linespoints lw 2 pt 5 title "reference (curl command-line tool)"
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def draw_capped(rows, link_rows, picture, wine=()):
    data = "".join(f"{cap / 1024:.10g} {kavrel:.10g} {curl:.10g} {aria2c:.10g} {both:.10g}\n"
                   for cap, kavrel, curl, aria2c, both in rows)
    wine_download = {link: wine_dl for link, _, wine_dl, *_ in wine}
    link_data = "".join(
        f"{index} {kavrel:.10g} {job:.10g} {curl:.10g} {aria2c:.10g} {both:.10g} "
        f"{wine_download.get(link, float('nan')):.10g}\n"
        for index, (link, kavrel, job, curl, aria2c, both) in enumerate(link_rows))
    wine_plot = (', \\\n     $links using 1:7 with linespoints lw 2 pt 13 title '
                 '"kavrel.exe under Wine (download phase)"' if wine_download else "")
    link_tics = ", ".join(f'"{link_name(link)}" {index}'
                          for index, (link, *_) in enumerate(link_rows))
    script = f"""set terminal pngcairo size 1300,560 font "DejaVu Sans,11" noenhanced
set output "{picture}"
set multiplot layout 1,2 title "Time to fetch both streams with each connection capped, on 127.0.0.1 over HTTPS (median of rounds)"
set ylabel "time (s)"
set logscale y 2
set grid
set key top right
set title "nginx limit_rate (no delay)"
set xlabel "cap a connection (MiB/s, 1 MiB = 1024 × 1024 bytes)"
set logscale x 2
set xtics ({", ".join(f'"{cap / 1024:g}" {cap / 1024:.10g}' for cap, *_ in rows)})
$data << EOD
{data}EOD
plot $data using 1:2 with linespoints lw 2 pt 7 title "Kavrel (download phase)", \\
     $data using 1:3 with linespoints lw 2 pt 5 title "curl, one connection a stream", \\
     $data using 1:4 with linespoints lw 2 pt 9 title "aria2c -x8 -s8 -k1M, one after the other", \\
     $data using 1:5 with linespoints lw 2 pt 11 title "aria2c -x16 -s16 -j16 -k1M, both at once"
set title "the far link: cap a connection from its first byte, delay each way"
unset xlabel
unset logscale x
set xrange [-0.5:{max(len(link_rows), 1) - 0.5}]
set xtics ({link_tics})
$links << EOD
{link_data}EOD
plot $links using 1:2 with linespoints lw 2 pt 7 title "Kavrel (download phase)", \\
     $links using 1:3 with linespoints lw 2 pt 6 dt 2 title "Kavrel (whole job)", \\
     $links using 1:4 with linespoints lw 2 pt 5 title "curl, one connection a stream", \\
     $links using 1:5 with linespoints lw 2 pt 9 title "aria2c -x8 -s8 -k1M, one after the other", \\
     $links using 1:6 with linespoints lw 2 pt 11 title "aria2c -x16 -s16 -j16 -k1M, both at once"{wine_plot}
unset multiplot
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def fill(template, values):
    return string.Template((REPO / "bench" / template).read_text()).substitute(values)


def splice_section(document, section):
    """The document with the section of the same heading as `section`
    replaced by it, or that section put before the notes on where the time
    goes."""
    heading = section.split("\n", 1)[0] + "\n"
    parts = re.split(r"(?m)^(?=## )", document)
    if any(part.startswith(heading) for part in parts):
        return "".join(section if part.startswith(heading) else part for part in parts)
    for index, part in enumerate(parts):
        if part.startswith("## Where the time goes\n"):
            return "".join(parts[:index] + [section] + parts[index:])
    return document.rstrip("\n") + "\n\n" + section


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results", type=Path)
    parser.add_argument("--no-docs", action="store_true")
    only = parser.add_mutually_exclusive_group()
    only.add_argument("--terminal-only", action="store_true")
    only.add_argument("--capped-only", action="store_true")
    parser.add_argument("--docs", type=Path, default=REPO / "docs",
                        help="where performance.md, throughput.png and capped.png go")
    options = parser.parse_args()

    meta = read_meta(options.results / "meta.txt")
    values = {**meta, **machine(),
              "arguments": (" " + meta["arguments"]) if meta.get("arguments") else ""}
    document = options.docs / "performance.md"
    capped_rows = link_rows = wine = []
    if not options.terminal_only:
        figures, capped_rows, link_rows, wine = capped_section(
            meta, Figures(read_jobs(options.results / "capped.tsv")),
            Figures(read_jobs(options.results / "links.tsv")),
            read_labelled(options.results / "link-check.txt"),
            read_labelled(options.results / "link-lag.txt"),
            read_labelled(options.results / "ca-loads.tsv"))
        values.update(figures)
        values["capped_section"] = fill("capped.md.in", values)
    if options.capped_only:
        if options.no_docs:
            return 0
        if not document.exists():
            raise SystemExit("report: no docs/performance.md to add the capped section to")
        draw_capped(capped_rows, link_rows, options.docs / "capped.png", wine)
        document.write_text(splice_section(document.read_text(), values["capped_section"]))
        print("report: wrote the capped section of docs/performance.md and docs/capped.png",
              file=sys.stderr)
        return 0

    values.update(terminal_section(meta, Figures(read_jobs(options.results / "terminal.tsv"))))
    values["terminal_section"] = fill("on-a-terminal.md.in", values)
    if options.terminal_only:
        if options.no_docs:
            return 0
        if not document.exists():
            raise SystemExit("report: no docs/performance.md to add the terminal section to")
        document.write_text(splice_section(document.read_text(), values["terminal_section"]))
        print("report: wrote the terminal section of docs/performance.md", file=sys.stderr)
        return 0

    figures, plot = main_figures(meta, Figures(read_jobs(options.results / "pipe.tsv")),
                                 Figures(read_jobs(options.results / "rss.tsv")),
                                 read_pages(options.results / "pages.txt"))
    values.update(figures)
    if options.no_docs:
        return 0
    draw(plot, options.docs / "throughput.png")
    draw_capped(capped_rows, link_rows, options.docs / "capped.png", wine)
    document.write_text(fill("performance.md.in", values))
    print("report: wrote docs/performance.md, docs/throughput.png and docs/capped.png",
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
