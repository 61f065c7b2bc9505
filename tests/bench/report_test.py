#!/usr/bin/env python3
"""The benchmark report's arithmetic on a small set of rows whose figures are
known, and the rewrite of one section of an existing page."""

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
caps=512 2048
links=1024:100 2048:50 4096:10
capped_rounds=3
capped_video_mb=30
capped_audio_mb=3
start_load=0.10 0.10 0.10
terminal_start_load=0.20 0.20 0.20
end_load=0.30 0.30 0.30
capped_start_load=0.40 0.40 0.40
capped_end_load=0.50 0.50 0.50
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

# Three rounds at each cap (KiB/s). At 512: Kavrel 60, 64, 62 s (median 62),
# curl 63, 65, 61 (63), aria2c 9, 10, 8 (9), aria2c -j16 5, 4, 6 (5): Kavrel
# slower than aria2c. At 2048: Kavrel 6, 4, 5 (5), curl 16, 17, 15 (16),
# aria2c 7, 5.5, 6 (6), aria2c -j16 2, 2, 2. Peak RSS 16000 KB, in the second
# round at 2048.
def capped_rows(rows):
    return "".join(
        f"kavrel\t{where}\t33400000\tpage=0.01 download={kavrel} job={kavrel + 2} "
        f"download_cpu=0.5 rss_kb={rss} console_bytes=5 check=0.001\n"
        f"curl\t{where}\t33400000\tt0=1000.0 t1={1000 + curl}\n"
        f"aria2c\t{where}\t33400000\tt0=2000.0 t1={2000 + aria2c}\n"
        f"aria2c-both\t{where}\t33400000\tt0=3000.0 t1={3000 + both}\n"
        for where, kavrel, curl, aria2c, both, rss in rows)


CAPPED = capped_rows((
    (512, 60, 63, 9, 5, 14000), (512, 64, 65, 10, 4, 15000), (512, 62, 61, 8, 6, 14500),
    (2048, 6, 16, 7, 2, 15500), (2048, 4, 17, 5.5, 2, 16000), (2048, 5, 15, 6, 2, 14200)))

# On the links, one round each: at 1 MiB/s and 100 ms Kavrel 8 s against
# aria2c -j16's 4 (missed); at 2 MiB/s and 50 ms 2 against 2.5 (met, and its
# peak RSS the largest of all); 4096:10 is no target. The last link ran no
# round of Kavrel and is left out.
LINKS = capped_rows((("1024:100", 8, 33, 8.5, 4, 15000), ("2048:50", 2, 17, 4.4, 2.5, 17000),
                     ("4096:10", 1, 9, 1.5, 3, 15000)))

# The link alone: two connections of 8 MiB, one moving for 4 s (2 MiB/s),
# one for 4.5 s (1.778 MiB/s, under 95 % of the cap); the link's own
# figures, and its lag in the rounds of one link.
LINK_CHECK = """link\t2048:50\tconnections=2 down_bytes=16777216 up_bytes=100 cpu=0.2+0.3 late_max_ms=3.5 late_over_5ms=0 pieces=400
curl\t2048:50\tbytes=8388608 first_byte=0.3 total=4.3
curl\t2048:50\tbytes=8388608 first_byte=0.8 total=5.3
"""
LINK_LAG = "link\t1024:100\tconnections=40 cpu=1+1 late_max_ms=2.25 late_over_5ms=0 pieces=9\n"
CA_LOADS = ("ca\topen\tca_opens=1 system_opens=0 connections=17\n"
            "ca\tlink 1024:100\tca_opens=1 system_opens=0 connections=12\n")

# kavrel.exe under Wine as a fifth side of the same rounds. At 1 MiB/s and
# 100 ms, three rounds: Linux 7, 8, 9 s, Wine 8.4, 8.0, 9.9 s; the medians
# make 8.4 / 8 = 1.05 ×, within each round 1.2 ×, 1.0 × and 1.1 × (median
# 1.1). At 2 MiB/s and 50 ms one round, 2.1 s against 2 (1.05 ×). Its peak
# working set, 60000 KiB, holds Wine's own libraries and is over Kavrel's
# limit, which is the Linux build's alone.
def wine_rounds(rounds):
    return "".join(
        capped_rows(((link, linux, 33, 8.5, 4, 15000),)) +
        f"kavrel-wine\t{link}\t33400000\tpage=0.2 download={wine} job={wine + 2} "
        f"download_cpu=1.5 rss_kb=60000 check=0.001\n"
        for link, linux, wine in rounds)


WINE_LINKS = wine_rounds((("1024:100", 7, 8.4), ("1024:100", 8, 8.0), ("1024:100", 9, 9.9),
                          ("2048:50", 2, 2.1)))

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
                           ("terminal.tsv", TERMINAL), ("pages.txt", PAGES),
                           ("capped.tsv", CAPPED), ("links.tsv", LINKS),
                           ("link-check.txt", LINK_CHECK), ("link-lag.txt", LINK_LAG),
                           ("ca-loads.tsv", CA_LOADS)):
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

    def test_missed_targets_are_marked(self):
        growing = RSS.replace("rss_kb=14805", "rss_kb=16000")
        (self.results / "rss.tsv").write_text(growing)
        self.assertEqual(self.figures()[0]["rss_met"], "**missed**")
        # Peak RSS over 20 MB at 1000 MB, though the growth is within 10 %.
        heavy = RSS.replace("rss_kb=14805", "rss_kb=20600").replace("rss_kb=14100",
                                                                     "rss_kb=20000")
        (self.results / "rss.tsv").write_text(heavy)
        self.assertEqual(self.figures()[0]["rss_met"], "**missed**")
        # A download phase 1.01 × curl's misses; as long as curl's is met.
        for kavrel, verdict in (("1.111", "**missed**"), ("1.100", "met")):
            slower = PIPE.replace("download=0.9 ", f"download={kavrel} ")
            (self.results / "pipe.tsv").write_text(slower.replace("download=1.0 ",
                                                                  f"download={kavrel} "))
            self.assertEqual(self.figures()[0]["dl_met"], verdict, kavrel)

    def capped(self):
        with contextlib.redirect_stdout(io.StringIO()):
            return report.capped_section(
                self.meta, report.Figures(report.read_jobs(self.results / "capped.tsv")),
                report.Figures(report.read_jobs(self.results / "links.tsv")),
                report.read_labelled(self.results / "link-check.txt"),
                report.read_labelled(self.results / "link-lag.txt"),
                report.read_labelled(self.results / "ca-loads.tsv"))

    def test_capped_medians_and_targets_per_cap(self):
        values, rows, _, _ = self.capped()
        self.assertEqual(rows, [(512, 62, 63, 9, 5), (2048, 5, 16, 6, 2)])
        self.assertEqual(values["capped_rows"].splitlines(),
                         ["| 512 | 62.00 | 63.00 | 9.00 | 5.00 | 0.984 | 6.889 | 12.400 |",
                          "| 2048 | 5.00 | 16.00 | 6.00 | 2.00 | 0.312 | 0.833 | 2.500 |"])
        self.assertEqual(values["capped_targets"].splitlines()[:2],
                         ["| Kavrel's download phase ≤ aria2c's at 512 KiB/s (limit_rate) | 6.889 × | **missed** |",
                          "| Kavrel's download phase ≤ aria2c's at 2 MiB/s (limit_rate) | 0.833 × | met |"])
        # One cap missed misses the whole target.
        self.assertEqual(values["capped_met"], "**missed**")
        # The links' runs count for the peak too.
        self.assertEqual((values["capped_rss_kb"], values["capped_rss_mb"], values["capped_rss_met"]),
                         ("17000", "16.6", "met"))
        self.assertEqual(values["capped_mb"], "33.4")

    def test_link_rows_targets_check_and_authority_reads(self):
        values, _, link_rows, _ = self.capped()
        self.assertEqual([row[0] for row in link_rows], ["1024:100", "2048:50", "4096:10"])
        self.assertEqual(values["link_rows"].splitlines(), [
            "| 1 MiB/s, 100 ms | 8.00 | 10.00 | 33.00 | 8.50 | 4.00 | 0.941 | 2.000 | 2.2 |",
            "| 2 MiB/s, 50 ms | 2.00 | 4.00 | 17.00 | 4.40 | 2.50 | 0.455 | 0.800 | – |",
            "| 4 MiB/s, 10 ms | 1.00 | 3.00 | 9.00 | 1.50 | 3.00 | 0.667 | 0.333 | – |"])
        # Only 2 MiB/s with 50 ms and 1 MiB/s with 100 ms are targets, against aria2c -j16.
        self.assertEqual(values["capped_targets"].splitlines()[2:], [
            "| Kavrel's download phase ≤ aria2c -x16 -j16's on the link at 1 MiB/s, 100 ms | 2.000 × | **missed** |",
            "| Kavrel's download phase ≤ aria2c -x16 -j16's on the link at 2 MiB/s, 50 ms | 0.800 × | met |"])
        self.assertEqual(values["link_met"], "**missed**")
        self.assertTrue(values["wine_table"].startswith("Not measured in this run"))
        self.assertEqual((values["link_check_min"], values["link_check_met"]),
                         ("1.778", "**missed**"))
        self.assertIn("each got 1.889 MiB/s (median; the slowest 1.778)", values["link_check"])
        # CPU over the longest curl's wall time.
        self.assertIn("0.50 s of CPU (9.4 % of one core", values["link_check"])
        self.assertEqual(values["ca_rows"].splitlines(),
                         ["| open loopback | 17 | 1 | 0 |", "| far link, 1 MiB/s, 100 ms | 12 | 1 | 0 |"])

    def test_wine_beside_linux_on_each_link(self):
        (self.results / "links.tsv").write_text(WINE_LINKS)
        (self.results / "ca-loads.tsv").write_text(
            CA_LOADS + "ca\twine link 2048:50\tsystem_opens=1\n")
        (self.results / "meta.txt").write_text(META + "wine=1\nwine_version=wine-8.0\n")
        self.meta = report.read_meta(self.results / "meta.txt")
        values, _, link_rows, _ = self.capped()
        self.assertEqual([row[0] for row in link_rows], ["1024:100", "2048:50"])
        self.assertEqual(values["wine_table"].splitlines()[0], "With wine-8.0:")
        self.assertEqual(values["wine_table"].splitlines()[4:], [
            "| 1 MiB/s, 100 ms | 8.00 | 8.40 | 1.050 | 1.100 | 10.00 | 10.40 | 58.6 |",
            "| 2 MiB/s, 50 ms | 2.00 | 2.10 | 1.050 | 1.050 | 4.00 | 4.10 | 58.6 |"])
        self.assertEqual(values["capped_targets"].splitlines()[-2:], [
            "| kavrel.exe under Wine within 10 % of Linux's download phase on the link at "
            "1 MiB/s, 100 ms | 1.050 × | met |",
            "| kavrel.exe under Wine within 10 % of Linux's download phase on the link at "
            "2 MiB/s, 50 ms | 1.050 × | met |"])
        # Wine's working set does not count against the Linux build's limit.
        self.assertEqual((values["capped_rss_kb"], values["capped_rss_met"]), ("16000", "met"))
        self.assertEqual(values["ca_rows"].splitlines()[-1],
                         "| kavrel.exe under Wine, far link, 2 MiB/s, 50 ms | – | – | 1 |")
        values.update(self.meta)
        section = report.fill("capped.md.in", values)
        self.assertIn("\n\nWith wine-8.0:\n\n| link: cap a connection", section)
        self.assertIn("| 58.6 |\n\nThe link alone", section)

    def test_wine_within_ten_percent_either_way(self):
        for wine, verdict in ((2.2, "met"), (2.22, "**missed**"), (1.8, "met"),
                              (1.78, "**missed**")):
            (self.results / "links.tsv").write_text(wine_rounds((("2048:50", 2, wine),)))
            target = self.capped()[0]["capped_targets"].splitlines()[-1]
            self.assertTrue(target.startswith("| kavrel.exe under Wine within 10 %"), target)
            self.assertTrue(target.endswith(f"| {verdict} |"), (wine, target))

    def test_capped_without_links_or_check(self):
        # A run that measured no link still makes its section.
        for name in ("links.tsv", "link-check.txt", "link-lag.txt", "ca-loads.tsv"):
            (self.results / name).unlink()
        values, _, link_rows, _ = self.capped()
        self.assertEqual((link_rows, values["link_rows"], values["ca_rows"]), ([], "", ""))
        self.assertEqual(values["link_check"], "not measured in this run")
        self.assertEqual(values["link_met"], "met")

    def test_capped_target_met_only_when_every_cap_is(self):
        # Kavrel as fast as aria2c at 512 (ties meet the target): every cap met.
        even = CAPPED.replace("download=60 ", "download=9 ").replace(
            "download=64 ", "download=9 ").replace("download=62 ", "download=9 ")
        (self.results / "capped.tsv").write_text(even)
        values, rows, _, _ = self.capped()
        self.assertEqual(rows[0], (512, 9, 63, 9, 5))
        self.assertTrue(values["capped_targets"].startswith(
            "| Kavrel's download phase ≤ aria2c's at 512 KiB/s (limit_rate) | 1.000 × | met |"))
        self.assertEqual(values["capped_met"], "met")
        # Memory over 20 MB in one run of one cap misses.
        (self.results / "capped.tsv").write_text(even.replace("rss_kb=14500", "rss_kb=20481"))
        self.assertEqual(self.capped()[0]["capped_rss_met"], "**missed**")

    def test_terminal_ratios_within_each_round(self):
        with contextlib.redirect_stdout(io.StringIO()):
            values = report.terminal_section(
                self.meta, report.Figures(report.read_jobs(self.results / "terminal.tsv")))
        self.assertEqual((values["pipe_ratio"], values["curl_ratio"], values["term_job_ratio"]),
                         ("0.875", "0.700", "0.800"))
        self.assertEqual(values["pipe_paired"], "0.875")
        self.assertEqual(values["kt_console"], "600")
        self.assertEqual(values["kp_console"], "29000000")

    def test_a_section_is_replaced_or_put_before_the_notes(self):
        new = "## On a terminal\n\nnew\n\n"
        with_old = "# P\n\n## Figures\n\nf\n\n## On a terminal\n\nold\n\n## Where the time goes\n\nw\n"
        without = "# P\n\n## Figures\n\nf\n\n## Where the time goes\n\nw\n"
        expected = "# P\n\n## Figures\n\nf\n\n## On a terminal\n\nnew\n\n## Where the time goes\n\nw\n"
        self.assertEqual(report.splice_section(with_old, new), expected)
        self.assertEqual(report.splice_section(without, new), expected)
        # The capped section goes after the terminal one and leaves it be.
        capped = "## Each connection capped\n\nc\n\n"
        self.assertEqual(report.splice_section(expected, capped),
                         expected.replace("## Where", capped + "## Where"))
        self.assertEqual(report.splice_section(
            expected.replace("## Where", "## Each connection capped\n\nold\n\n## Where"), capped),
            expected.replace("## Where", capped + "## Where"))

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
        values.update(self.capped()[0])
        values["terminal_section"] = report.fill("on-a-terminal.md.in", values)
        values["capped_section"] = report.fill("capped.md.in", values)
        page = report.fill("performance.md.in", values)
        self.assertIn("| download phase ≤ curl | 0.818 × | met |", page)
        self.assertIn("| driver peak RSS ≤ 20 MB,", page)
        self.assertIn("`$EPOCHREALTIME`", page)
        self.assertIn("## On a terminal", page)
        self.assertIn("\n| 2048 | 5.00 | 16.00 | 6.00 | 2.00 | 0.312 | 0.833 | 2.500 |\n\nOn the far", page)
        self.assertIn("\n| far link, 1 MiB/s, 100 ms | 12 | 1 | 0 |\n\nKavrel's peak RSS", page)
        self.assertIn("| Kavrel's peak RSS ≤ 20 MB in every capped run | 16.6 MB | met |", page)
        self.assertIn("at 512 KiB/s, 2 MiB/s in turn", page)
        self.assertLess(page.index("## On a terminal"), page.index("## Each connection capped"))
        self.assertLess(page.index("## Each connection capped"), page.index("## Where the time"))


if __name__ == "__main__":
    unittest.main()
