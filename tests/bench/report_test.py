#!/usr/bin/env python3
"""The benchmark report's arithmetic on a small set of rows whose figures are
known, and the rewrite of the terminal section of an existing page."""

import contextlib
import io
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
sys.dont_write_bytecode = True  # nothing is written beside the sources
import report  # noqa: E402

META = """arguments=
date=2026-01-01 00:00 UTC
rounds=3
video_mb=600
audio_mb=60
plot_rounds=1
page_runs=15
plot_sizes=50 600
rss_sizes=100 1000
start_load=0.10 0.10 0.10
terminal_start_load=0.20 0.20 0.20
end_load=0.30 0.30 0.30
"""

# Three rounds at 600 MB: Kavrel's download phase 0.9, 0.8, 1.0 s (median 0.9),
# the reference's 1.0, 1.2, 1.1 s (median 1.1); one round at 50 MB.
PIPE = """kavrel\t600\t660000000\tpage=0.01 download=0.9 job=3.5 download_cpu=0.8 rss_kb=14000 console_bytes=5 check=0.001 cpu=2.0+1.0 pipe_bytes=30000000
reference\t600\t660000000\tt0=100.0 t1=101.0 t2=104.0 curl_audio_cpu=0.1+0.2 curl_video_cpu=0.3+0.4 ffmpeg_cpu=1.0+1.0
reference\t600\t660000000\tt0=200.0 t1=201.2 t2=204.0 curl_audio_cpu=0.1+0.2 curl_video_cpu=0.3+0.4 ffmpeg_cpu=1.0+1.0
kavrel\t600\t660000000\tpage=0.01 download=0.8 job=3.3 download_cpu=0.8 rss_kb=14000 console_bytes=5 check=0.001 cpu=2.0+1.0 pipe_bytes=30000000
kavrel\t600\t660000000\tpage=0.01 download=1.0 job=3.7 download_cpu=0.8 rss_kb=14000 console_bytes=5 check=0.001 cpu=2.0+1.0 pipe_bytes=30000000
reference\t600\t660000000\tt0=300.0 t1=301.1 t2=305.0 curl_audio_cpu=0.1+0.2 curl_video_cpu=0.3+0.4 ffmpeg_cpu=1.0+1.0
kavrel\t50\t55000000\tpage=0.01 download=0.1 job=2.1 download_cpu=0.1 rss_kb=14000 console_bytes=5 check=0.001 cpu=1.0+0.0 pipe_bytes=2500000
reference\t50\t55000000\tt0=1.0 t1=1.2 t2=3.2 curl_audio_cpu=0.0+0.1 curl_video_cpu=0.0+0.1 ffmpeg_cpu=0.5+0.5
"""

RSS = """kavrel\t100\t110000000\tdownload=0.2 job=2 download_cpu=0.1 rss_kb=14000 check=0 cpu=1+0 pipe_bytes=1
kavrel\t100\t110000000\tdownload=0.2 job=2 download_cpu=0.1 rss_kb=14100 check=0 cpu=1+0 pipe_bytes=1
kavrel\t1000\t1100000000\tdownload=2 job=5 download_cpu=1 rss_kb=14805 check=0 cpu=1+0 pipe_bytes=1
kavrel\t1000\t1100000000\tdownload=2 job=5 download_cpu=1 rss_kb=14000 check=0 cpu=1+0 pipe_bytes=1
"""

# One round: xterm 0.7 s, pipe 0.8 s, curl in xterm 1.0 s, reference 1.0 s.
TERMINAL = """kavrel-term\t600\t660000000\tdownload=0.7 job=3.2 download_cpu=0.7 rss_kb=1 console_bytes=600 check=0
kavrel\t600\t660000000\tdownload=0.8 job=3.4 download_cpu=0.8 rss_kb=1 console_bytes=5 check=0 cpu=1+1 pipe_bytes=29000000
curl-term\t600\t660000000\tt0=10.0 t1=11.0
reference\t600\t660000000\tt0=20.0 t1=21.0 t2=24.0 curl_audio_cpu=0+0 curl_video_cpu=0+0 ffmpeg_cpu=0+0
"""

PAGES = "".join(
    f"{kind} page bytes={int(mb * 1e6) + 5} read={read} parse=1 scans=0.1 read_min={read} "
    f"parse_min=1 scans_min={scans}\n"
    for kind, mb, read, scans in (("plain", 1, 1.0, 0.02), ("plain", 5, 4.5, 0.09),
                                  ("plain", 10, 9.0, 0.2), ("crowded", 1, 3.0, 3.0),
                                  ("crowded", 10, 30.0, 31.5)))


class Report(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        results = Path(self.folder.name)
        for name, text in (("meta.txt", META), ("pipe.tsv", PIPE), ("rss.tsv", RSS),
                           ("terminal.tsv", TERMINAL), ("pages.txt", PAGES)):
            (results / name).write_text(text)
        self.results = results
        self.meta = report.read_meta(results / "meta.txt")

    def tearDown(self):
        self.folder.cleanup()

    def figures(self):
        with contextlib.redirect_stdout(io.StringIO()):
            return report.main_figures(
                self.meta, report.Figures(report.read_jobs(self.results / "pipe.tsv")),
                report.Figures(report.read_jobs(self.results / "rss.tsv")),
                report.read_pages(self.results / "pages.txt"))

    def test_medians_ratios_and_targets(self):
        values, plot = self.figures()
        self.assertEqual((values["k_dl"], values["r_dl"], values["dl_ratio"]),
                         ("0.900", "1.100", "0.818"))
        self.assertEqual((values["k_job"], values["r_job"], values["job_ratio"]),
                         ("3.500", "4.000", "0.875"))
        # Reference CPU: both curls for the download, and ffmpeg for the whole job.
        self.assertEqual((values["r_dlcpu"], values["r_cpu"], values["k_cpu"]),
                         ("1.00", "3.00", "3.00"))
        self.assertEqual(values["k_console_mb"], "30.0")
        # Peak RSS: the larger run at each size; 14805 over 14100 is 5.0 %.
        self.assertEqual((values["rss_small"], values["rss_large"], values["rss_growth"]),
                         ("14100", "14805", "5.0"))
        self.assertEqual(values["rss_met"], "met")
        # Scans per byte, 10 MB over 1 MB: plain 1.00, crowded 1.05.
        self.assertEqual((values["scan_plain"], values["scan_crowded"]), ("1.00", "1.05"))
        self.assertEqual(values["page5"], "4.5")
        self.assertEqual([round(size) for size, _, _ in plot], [55, 660])
        self.assertEqual(values["size_rows"].splitlines()[1], "| 660 | 733 | 600 | 0.818 |")

    def test_a_missed_target_is_marked(self):
        growing = RSS.replace("rss_kb=14805", "rss_kb=16000")
        (self.results / "rss.tsv").write_text(growing)
        self.assertEqual(self.figures()[0]["rss_met"], "**missed**")

    def test_terminal_ratios_within_each_round(self):
        with contextlib.redirect_stdout(io.StringIO()):
            values = report.terminal_section(
                self.meta, report.Figures(report.read_jobs(self.results / "terminal.tsv")))
        self.assertEqual((values["pipe_ratio"], values["curl_ratio"], values["term_job_ratio"]),
                         ("0.875", "0.700", "0.800"))
        self.assertEqual(values["pipe_paired"], "0.875")
        self.assertEqual(values["kt_console"], "600")
        self.assertEqual(values["kp_console"], "29000000")

    def test_terminal_section_is_replaced_or_put_before_the_notes(self):
        new = "## On a terminal\n\nnew\n\n"
        with_old = "# P\n\n## Figures\n\nf\n\n## On a terminal\n\nold\n\n## Where the time goes\n\nw\n"
        without = "# P\n\n## Figures\n\nf\n\n## Where the time goes\n\nw\n"
        expected = "# P\n\n## Figures\n\nf\n\n## On a terminal\n\nnew\n\n## Where the time goes\n\nw\n"
        self.assertEqual(report.splice_terminal_section(with_old, new), expected)
        self.assertEqual(report.splice_terminal_section(without, new), expected)

    def test_every_template_name_is_filled(self):
        values, _ = self.figures()
        with contextlib.redirect_stdout(io.StringIO()):
            values.update(report.terminal_section(
                self.meta, report.Figures(report.read_jobs(self.results / "terminal.tsv"))))
        values.update(self.meta)
        values.update({name: "x" for name in ("cpu_model", "cores", "memory_gib", "system",
                                              "kernel", "curl_version", "nginx_version",
                                              "ffmpeg_version", "libxml2_version",
                                              "xterm_version", "arguments")})
        values["terminal_section"] = report.fill("on-a-terminal.md.in", values)
        page = report.fill("performance.md.in", values)
        self.assertIn("| download phase ≤ 1.10 × curl | 0.818 × | met |", page)
        self.assertIn("`$EPOCHREALTIME`", page)
        self.assertIn("## On a terminal", page)


if __name__ == "__main__":
    unittest.main()
