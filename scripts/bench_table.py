#!/usr/bin/env python3
"""Prints one table of the headline benchmark figures against the peer tools.

Reads the Google Benchmark JSON files that scripts/bench.sh leaves in a
results folder (NAME.json, and NAME.status with the exit code) and, for each
headline below, shows kiv's figure, the peer's, their ratio, the target and
whether it is met. The ratio is kiv's cost over the peer's (time, or memory),
so below 1 kiv is the faster or the smaller; a bench that computes its own
ratio from best-of times gives it, else it comes from the figures. A few rows
name another ratio (a share, the slowest client over the mean).
"""
import json
import math
import os
import re
import sys

# A source is (bench, benchmark, field). bench is the executable's name;
# benchmark is the name without Google Benchmark's run options
# ("BM_x/1/10000", not "BM_x/1/10000/iterations:3/manual_time"), or None for
# the first benchmark of the bench that has the field; field is "time" (the
# benchmark's real time) or a counter name. A list of sources stands for the
# sum of their figures. A figure's kind says how it reads: "s" and
# "MiB"/"KiB" are costs, "MiB/s" and "MB/s" rates.
#
# (comparison, kiv source, kiv kind, peer source or None, peer kind,
#  ratio, target operator, target, optional)
# A row without a peer compares kiv's own figure with the target.
# The ratio is None (kiv's cost over the peer's, from the two figures), a
# counter source holding kiv's time over the peer's (a name starting with
# "1/" is the inverse: a rate ratio the bench reports), or a function of the
# two figures, or "own": the ratio of the two figures is shown and the target
# holds kiv's own figure. A row whose operator is None is reported with no target.
# Optional rows are left out when their bench left no figures at all, or
# when it ran without the benchmark they name.
HEADLINES = [
    ("kiv gui: start to first drawn frame (Xvfb, Mesa)",
     ("gui_bench", "BM_GuiFirstFrame", "time"), "s", None, None, None, "<=", 0.5, True),
    ("kiv gui idle CPU (two workspaces) vs an empty GLFW + widget loop",
     ("gui_bench", "BM_GuiIdleCpu", "kiv_cpu_ms_per_s"), "ms",
     ("gui_bench", "BM_GuiIdleCpu", "empty_loop_cpu_ms_per_s"), "ms",
     ("gui_bench", "BM_GuiIdleCpu", "vs_empty_loop"), "<=", 1.0, True),
    ("kiv gui frames drawn in 10 s idle, two workspaces",
     ("gui_bench", "BM_GuiIdleCpu", "idle_frames_drawn"), "", None, None, None, "<=", 0, True),
    ("kiv gui Get Latest, 20,000 small files and a big one (1 GiB unless set), vs kiv get-latest",
     ("gui_get_bench", "BM_GuiGetLatest", "gui_s"), "s",
     ("gui_get_bench", "BM_GuiGetLatest", "kiv_s"), "s", None, "<=", 1.2, False),
    ("kiv gui frames drawn during that get (median)",
     ("gui_get_bench", "BM_GuiGetLatest", "gui_frames_during_get"), "", None, None, None, None, None, False),
    ("both gets hold the committed files byte for byte (1 = yes)",
     ("gui_get_bench", "BM_GuiGetLatest", "same_files"), "", None, None, None, "==", 1.0, False),
    ("git import of 500 commits in the Git Importer window vs git checkout + kiv commit loop",
     ("git_import_bench", "BM_GitImportWindowAgainstLoop", "gui_s"), "s",
     ("git_import_bench", "BM_GitImportWindowAgainstLoop", "loop_s"), "s", None, "<=", 0.5, False),
    ("git import of those commits by the client alone vs the loop's best",
     ("git_import_bench", "BM_GitImport", "time"), "s",
     ("git_import_bench", "BM_GitImportWindowAgainstLoop", "loop_s"), "s", None, None, None, False),
    ("get-latest 790 MiB vs svn checkout",
     ("get_latest_bench", "BM_GetLatest", "kiv_s"), "s",
     ("get_latest_bench", "BM_GetLatest", "svn_s"), "s", None, "<=", 0.2, False),
    ("get-latest 790 MiB vs lz4 -d of the same data plus one sync",
     ("get_latest_bench", "BM_GetLatest", "kiv_s"), "s",
     ("get_latest_bench", "BM_GetLatest", "lz4_s"), "s", None, "<=", 1.3, False),
    ("get-latest 790 MiB vs git clone",
     ("get_latest_bench", "BM_GetLatest", "kiv_s"), "s",
     ("get_latest_bench", "BM_GetLatest", "git_s"), "s", None, None, None, False),
    ("get-latest client peak memory",
     ("get_latest_bench", "BM_GetLatest", "kiv_peak_MiB"), "MiB",
     None, None, None, "<", 200.0, False),
    ("get-latest 790 MiB: client CPU seconds (all threads) vs its wall time",
     ("get_latest_bench", "BM_GetLatest", "kiv_cpu_s"), "s",
     ("get_latest_bench", "BM_GetLatest", "kiv_s"), "s", None, None, None, False),
    ("get-latest client peak memory vs git clone",
     ("get_latest_bench", "BM_GetLatest", "kiv_peak_MiB"), "MiB",
     ("get_latest_bench", "BM_GetLatest", "git_peak_MiB"), "MiB", None, None, None, False),
    ("get of 100,000 small files vs svn checkout",
     ("small_files_bench", "BM_SmallFilesGet", "kiv_s"), "s",
     ("small_files_bench", "BM_SmallFilesGet", "svn_s"), "s", None, "<=", 0.3, False),
    ("get of 100,000 small files vs 10,000 (time growth for 10x the files)",
     ("growth_bench", "BM_GetGrowth", "kiv_large_s"), "s",
     ("growth_bench", "BM_GetGrowth", "kiv_small_s"), "s", None, "<=", 11.0, False),
    ("first commit of 100,000 small files vs 10,000 (time growth for 10x the files)",
     ("growth_bench", "BM_FirstCommitGrowth", "kiv_large_s"), "s",
     ("growth_bench", "BM_FirstCommitGrowth", "kiv_small_s"), "s", None, "<=", 11.0, False),
    ("first commit of 300,000 small files vs 100,000 (time growth for 3x the files)",
     ("growth_bench", "BM_FirstCommitGrowth", "kiv_huge_s"), "s",
     ("growth_bench", "BM_FirstCommitGrowth", "kiv_large_s"), "s", None, "<=", 3.3, False),
    ("commit 790 MiB, 512 files, vs svn import",
     ("commit_bench", "BM_FirstCommit", "kiv_s"), "s",
     ("commit_bench", "BM_FirstCommit", "svn_s"), "s", None, "<=", 0.35, False),
    ("commit 790 MiB vs git add, commit, push",
     ("commit_bench", "BM_FirstCommit", "kiv_s"), "s",
     ("commit_bench", "BM_FirstCommit", "git_s"), "s", None, None, None, False),
    ("second commit, 10 files changed, vs svn commit",
     ("commit_bench", "BM_SecondCommit", "kiv_s"), "s",
     ("commit_bench", "BM_SecondCommit", "svn_s"), "s", None, "<=", 0.5, False),
    ("second commit vs git add, commit, push",
     ("commit_bench", "BM_SecondCommit", "kiv_s"), "s",
     ("commit_bench", "BM_SecondCommit", "git_s"), "s", None, None, None, False),
    ("second commit in a repository of 200 files vs svn commit",
     ("commit_bench", "BM_SecondCommitSmallRepository", "kiv_s"), "s",
     ("commit_bench", "BM_SecondCommitSmallRepository", "svn_s"), "s", None, "<=", 0.5, False),
    ("kiv changes, 100k files, unchanged, vs git status",
     ("small_files_bench", "BM_SmallFilesChangesNothingChanged", "kiv_s"), "s",
     ("small_files_bench", "BM_SmallFilesChangesNothingChanged", "git_s"), "s", None, "<=", 1.0, False),
    ("kiv changes, 100k files, 100 changed, vs git status",
     ("small_files_bench", "BM_SmallFilesChanges100Changed", "kiv_s"), "s",
     ("small_files_bench", "BM_SmallFilesChanges100Changed", "git_s"), "s", None, "<=", 1.0, False),
    ("kiv changes, 100k files, unchanged, vs git status (medians)",
     ("changes_bench", "BM_Changes/100000/0", "kiv_median_s"), "s",
     ("changes_bench", "BM_Changes/100000/0", "git_median_s"), "s", None, "<=", 1.0, True),
    ("kiv changes, 100k files, 100 changed, vs git status (medians)",
     ("changes_bench", "BM_Changes/100000/1", "kiv_median_s"), "s",
     ("changes_bench", "BM_Changes/100000/1", "git_median_s"), "s", None, "<=", 1.0, True),
    ("kiv changes, 100k files, unchanged: peak memory",
     ("changes_bench", "BM_Changes/100000/0", "kiv_peak_MiB"), "MiB", None, None, None, "<=", 64.0, True),
    ("kiv changes, 100k files, unchanged: peak memory vs git status",
     ("changes_bench", "BM_Changes/100000/0", "kiv_peak_MiB"), "MiB",
     ("changes_bench", "BM_Changes/100000/0", "git_peak_MiB"), "MiB", None, None, None, True),
    ("kiv changes, 100k files, 100 changed: peak memory",
     ("changes_bench", "BM_Changes/100000/1", "kiv_peak_MiB"), "MiB", None, None, None, "<=", 64.0, True),
    ("kiv changes, 100k files, 100 changed: peak memory vs git status",
     ("changes_bench", "BM_Changes/100000/1", "kiv_peak_MiB"), "MiB",
     ("changes_bench", "BM_Changes/100000/1", "git_peak_MiB"), "MiB", None, None, None, True),
    ("kiv changes, 300k files, unchanged, vs git status (medians)",
     ("changes_bench", "BM_Changes/300000/0", "kiv_median_s"), "s",
     ("changes_bench", "BM_Changes/300000/0", "git_median_s"), "s", None, "<=", 1.0, True),
    ("kiv changes, 300k files, 100 changed, vs git status (medians)",
     ("changes_bench", "BM_Changes/300000/1", "kiv_median_s"), "s",
     ("changes_bench", "BM_Changes/300000/1", "git_median_s"), "s", None, "<=", 1.0, True),
    ("kiv changes, 300k files, unchanged: peak memory",
     ("changes_bench", "BM_Changes/300000/0", "kiv_peak_MiB"), "MiB", None, None, None, None, None, True),
    ("kiv changes, 300k files, unchanged: peak memory vs git status",
     ("changes_bench", "BM_Changes/300000/0", "kiv_peak_MiB"), "MiB",
     ("changes_bench", "BM_Changes/300000/0", "git_peak_MiB"), "MiB", None, None, None, True),
    ("kiv changes, 300k files, 100 changed: peak memory",
     ("changes_bench", "BM_Changes/300000/1", "kiv_peak_MiB"), "MiB", None, None, None, None, None, True),
    ("kiv changes, 300k files, 100 changed: peak memory vs git status",
     ("changes_bench", "BM_Changes/300000/1", "kiv_peak_MiB"), "MiB",
     ("changes_bench", "BM_Changes/300000/1", "git_peak_MiB"), "MiB", None, None, None, True),
    ("reconcile alone, 100k files, unchanged, vs git status",
     ("reconcile_bench", "BM_Reconcile_NothingChanged", "time"), "s",
     ("reconcile_bench", "BM_Reconcile_NothingChanged", "git_s"), "s", None, "<=", 0.8, False),
    ("reconcile alone, 100k files, 100 changed, vs git status",
     ("reconcile_bench", "BM_Reconcile_100Changed", "time"), "s",
     ("reconcile_bench", "BM_Reconcile_100Changed", "git_s"), "s", None, "<=", 0.8, False),
    ("diff 100k lines, 1% changed, vs diff(1)",
     ("diff_bench", "BM_diff_100k_lines_1_percent_changed", "kiv_ms"), "ms",
     ("diff_bench", "BM_diff_100k_lines_1_percent_changed", "diff_ms"), "ms",
     ("diff_bench", "BM_diff_100k_lines_1_percent_changed", "ratio"), "<=", 2.0, False),
    ("diff peak memory vs its two input files",
     ("diff_bench", "BM_diff_100k_lines_1_percent_changed", "kiv_peak_MiB"), "MiB",
     ("diff_bench", "BM_diff_100k_lines_1_percent_changed", "input_MiB"), "MiB",
     ("diff_bench", "BM_diff_100k_lines_1_percent_changed", "memory_vs_input"), "<=", 10.0, False),
    ("diff prints what diff(1) prints (1 = same)",
     ("diff_bench", "BM_diff_100k_lines_1_percent_changed", "same_output"), "",
     None, None, None, "==", 1.0, False),
    ("block stream, level 1, vs bare LZ4",
     ("compression_bench", "BM_stream_compress/1/0", "bytes_per_second"), "B/s",
     ("compression_bench", "BM_stream_compress/1/0", "plain_MiB/s"), "MiB/s",
     ("compression_bench", "BM_stream_compress/1/0", "vs_plain"), "<=", 1.05, False),
    ("block stream, level 1, verified, vs bare LZ4",
     ("compression_bench", "BM_stream_compress/1/1", "bytes_per_second"), "B/s",
     ("compression_bench", "BM_stream_compress/1/1", "plain_MiB/s"), "MiB/s",
     ("compression_bench", "BM_stream_compress/1/1", "vs_plain"), "<=", 1.05, False),
    ("block stream, level 9, vs bare LZ4 HC",
     ("compression_bench", "BM_stream_compress/9/0", "bytes_per_second"), "B/s",
     ("compression_bench", "BM_stream_compress/9/0", "plain_MiB/s"), "MiB/s",
     ("compression_bench", "BM_stream_compress/9/0", "vs_plain"), "<=", 1.05, False),
    ("block stream, level 9, verified, vs bare LZ4 HC",
     ("compression_bench", "BM_stream_compress/9/1", "bytes_per_second"), "B/s",
     ("compression_bench", "BM_stream_compress/9/1", "plain_MiB/s"), "MiB/s",
     ("compression_bench", "BM_stream_compress/9/1", "vs_plain"), "<=", 1.05, False),
    ("block stream decode vs bare LZ4",
     ("compression_bench", "BM_stream_decompress", "bytes_per_second"), "B/s",
     ("compression_bench", "BM_stream_decompress", "plain_MiB/s"), "MiB/s",
     ("compression_bench", "BM_stream_decompress", "vs_plain"), "<=", 1.05, False),
    ("store 1 GiB in 10,000 files, level 1, vs lz4 -1",
     ("repository_bench", "BM_store_revision/1/10000", "MB/s"), "MB/s",
     ("repository_bench", "BM_store_revision/1/10000", "lz4_MB/s"), "MB/s",
     ("repository_bench", "BM_store_revision/1/10000", "vs_lz4"), "<=", 1.5, False),
    ("read it back, checksums proved, vs lz4 -d",
     ("repository_bench", "BM_read_revision/1/10000", "MB/s"), "MB/s",
     ("repository_bench", "BM_read_revision/1/10000", "lz4_MB/s"), "MB/s",
     ("repository_bench", "BM_read_revision/1/10000", "vs_lz4"), "<=", 1.5, False),
    ("store 1 GiB in 10,000 files, level 9, vs lz4 -9",
     ("repository_bench", "BM_store_revision/9/10000", "MB/s"), "MB/s",
     ("repository_bench", "BM_store_revision/9/10000", "lz4_MB/s"), "MB/s",
     ("repository_bench", "BM_store_revision/9/10000", "vs_lz4"), "<=", 1.5, False),
    ("read the level 9 store back vs lz4 -d",
     ("repository_bench", "BM_read_revision/9/10000", "MB/s"), "MB/s",
     ("repository_bench", "BM_read_revision/9/10000", "lz4_MB/s"), "MB/s",
     ("repository_bench", "BM_read_revision/9/10000", "vs_lz4"), "<=", 1.5, False),
    ("shelve 790 MiB over TLS vs lz4 -1",
     ("shelve_bench", "BM_shelve_workload", "MB/s"), "MB/s",
     ("shelve_bench", "BM_shelve_workload", "lz4_1_MB/s"), "MB/s",
     ("shelve_bench", "BM_shelve_workload", "vs_lz4"), "<=", 1.5, False),
    ("shelve: server peak memory",
     ("shelve_bench", "BM_shelve_workload", "server_peak_MiB"), "MiB",
     None, None, None, "<", 100.0, False),
    ("download 790 MiB, decoded, vs lz4 -d plus cat",
     ("download_bench", "BM_Download/1/1", "time"), "s",
     [("download_bench", "BM_Lz4Decompress", "time"), ("download_bench", "BM_Cat", "time")], "s",
     None, "<=", 2.0, False),
    ("download 790 MiB, stored form, vs cat (ceiling)",
     ("download_bench", "BM_Download/1/0", "time"), "s",
     ("download_bench", "BM_Cat", "time"), "s", None, None, None, False),
    ("20 clients downloading: slowest over mean client",
     ("download_bench", "BM_Download/20/0", "client_min_MiB/s"), "MiB/s",
     ("download_bench", "BM_Download/20/0", "client_mean_MiB/s"), "MiB/s",
     lambda slowest, mean: slowest / mean, ">=", 0.5, True),
    ("20 clients downloading: longest server tick",
     ("download_bench", "BM_Download/20/0", "longest_download_update_ms"), "ms",
     None, None, None, "<=", 20.0, True),
    ("20 clients: longest server tick, logins included",
     ("download_bench", "BM_Download/20/0", "longest_update_ms"), "ms",
     None, None, None, None, None, True),
    ("framed TLS transfer vs plain TLS",
     ("network_bench", "BM_FramedAgainstPlainTls", "framed_MBps"), "MB/s",
     ("network_bench", "BM_FramedAgainstPlainTls", "plain_MBps"), "MB/s",
     ("network_bench", "BM_FramedAgainstPlainTls", "1/framed_vs_plain"), "<=", 1 / 0.85, False),
    ("framed TLS transfer, 5x the old library's 151.5 MB/s",
     ("network_bench", "BM_FramedAgainstPlainTls", "framed_MBps"), "MB/s",
     None, None, None, ">=", 757.5, False),
    ("Dv write of 100,000 changelist entries vs memcpy",
     ("dv_bench", "BM_Entries_Write", "time"), "s",
     ("dv_bench", "BM_Entries_Memcpy", "time"), "s", None, "<=", 2.0, False),
    ("Dv read of them into a reused array vs memcpy",
     ("dv_bench", "BM_Entries_Read_Into_Reused", "time"), "s",
     ("dv_bench", "BM_Entries_Memcpy", "time"), "s", None, "<=", 2.0, False),
    ("Dv read of them into a new array vs memcpy",
     ("dv_bench", "BM_Entries_Read_Into_Fresh", "time"), "s",
     ("dv_bench", "BM_Entries_Memcpy", "time"), "s", None, "<=", 2.0, False),
    ("kiv server start on a folder of 5,000 committed changelists, to its first accepted connection "
     "(peer: a project without changelists)",
     ("server_start_bench", "BM_ServerStart", "start_ms_median"), "ms",
     ("server_start_bench", "BM_ServerStart", "empty_start_ms_median"), "ms", "own", "<=", 1000.0, True),
    ("server memory per idle connection",
     ("server_bench", "BM_IdleConnectionMemory", "KiB/connection"), "KiB",
     None, None, None, "<=", 64.0, False),
    # A token login derives no password, so all but the handshake is the server's
    # own; both leave out the CPU of the server's idle loop.
    ("token login: server CPU share outside TLS handshake",
     ("server_bench", "BM_LoginByToken", "server_own_cpu_ms/login"), "ms",
     ("server_bench", "BM_TlsHandshakeOnly", "server_own_cpu_ms/handshake"), "ms",
     lambda login, handshake: (login - handshake) / login, None, None, False),
    # Beside a crowd, with the same run without it as the peer: the target
    # holds kiv's own figure, the ratio is the crowd's cost.
    ("new login from a clean address beside 520 idle connections from 40 addresses (peer: no crowd)",
     ("server_bench", "BM_LoginBesideACrowd/1", "login_ms_longest"), "ms",
     ("server_bench", "BM_LoginBesideACrowd/0", "login_ms_longest"), "ms", "own", "<=", 1000.0, True),
    ("new login beside 600 idle connections from 600 /24 networks, IPv4 (peer: no crowd)",
     ("server_bench", "BM_LoginBesideACrowdOfNetworks/4/1", "login_ms_longest"), "ms",
     ("server_bench", "BM_LoginBesideACrowdOfNetworks/4/0", "login_ms_longest"), "ms", "own", "<=", 1000.0, True),
    ("new login beside 600 idle connections from 600 /64s of one /48, IPv6 (peer: no crowd)",
     ("server_bench", "BM_LoginBesideACrowdOfNetworks/6/1", "login_ms_longest"), "ms",
     ("server_bench", "BM_LoginBesideACrowdOfNetworks/6/0", "login_ms_longest"), "ms", "own", "<=", 1000.0, True),
    ("new login beside 600 peers from 600 /24s that stop half way through their TLS hello (peer: no crowd)",
     ("server_bench", "BM_LoginBesideAStallingCrowd/1/1", "login_ms_longest"), "ms",
     ("server_bench", "BM_LoginBesideAStallingCrowd/1/0", "login_ms_longest"), "ms", "own", "<=", 1000.0, True),
    ("new login beside 600 peers from 600 /24s that trickle a frame header after TLS (peer: no crowd)",
     ("server_bench", "BM_LoginBesideAStallingCrowd/2/1", "login_ms_longest"), "ms",
     ("server_bench", "BM_LoginBesideAStallingCrowd/2/0", "login_ms_longest"), "ms", "own", "<=", 1000.0, True),
    ("server log growth beside the 600 half-hello peers, a minute",
     ("server_bench", "BM_LoginBesideAStallingCrowd/1/1", "log_KB_per_minute"), "KB",
     None, None, None, "<=", 10.0, True),
    ("server log growth beside the 600 trickling peers, a minute",
     ("server_bench", "BM_LoginBesideAStallingCrowd/2/1", "log_KB_per_minute"), "KB",
     None, None, None, "<=", 10.0, True),
    # An idle server may write nothing in its minute: it is a row of its own, not a peer to divide by.
    ("server log growth under 520 reconnecting peers from 40 /24s, a minute",
     ("server_bench", "BM_LogGrowthBesideReconnectingPeers/1", "log_KB_per_minute"), "KB",
     None, None, None, "<=", 10.0, True),
    ("server log growth of the same minute without them",
     ("server_bench", "BM_LogGrowthBesideReconnectingPeers/0", "log_KB_per_minute"), "KB",
     None, None, None, None, None, True),
    ("logged-in user's request p99 beside 64 handshake loops from 32 addresses (peer: no flood)",
     ("server_bench", "BM_RequestsBesideAHandshakeFlood/1", "request_ms_p99"), "ms",
     ("server_bench", "BM_RequestsBesideAHandshakeFlood/0", "request_ms_p99"), "ms", "own", "<=", 50.0, True),
    ("new command's login from a clean address beside that flood (peer: no flood)",
     ("server_bench", "BM_RequestsBesideAHandshakeFlood/1", "new_login_ms_longest"), "ms",
     ("server_bench", "BM_RequestsBesideAHandshakeFlood/0", "new_login_ms_longest"), "ms", "own", "<=", 1000.0,
     True),
    # A build farm's loop through kiv: a committer's commit, then the bot's get, two flag changes and a read.
    ("build farm loop: server log bytes per command",
     ("log_bench", "BM_LogBytesPerCommandOfABuildFarm/30", "server_log_bytes_per_command"), "",
     None, None, None, None, None, True),
    ("build farm loop: the bot's workspace log bytes per command",
     ("log_bench", "BM_LogBytesPerCommandOfABuildFarm/30", "bot_log_bytes_per_command"), "",
     None, None, None, None, None, True),
    # The hundred earlier logs a workspace keeps, its log.txt and its log.lock.
    ("build farm loop: files in the bot's log folder after 120 runs",
     ("log_bench", "BM_LogBytesPerCommandOfABuildFarm/30", "bot_log_files_after"), "",
     None, None, None, "<=", 102.0, True),
    ("50 clients: server tick p99",
     ("load_bench", None, "tick_p99_ms"), "ms", None, None, None, "<=", 10.0, True),
    ("50 clients: server memory per client",
     ("load_bench", None, "server_MiB_per_client"), "MiB", None, None, None, "<=", 2.0, True),
    ("50 clients: errors",
     ("load_bench", None, "errors"), "", None, None, None, "==", 0.0, True),
    ("50 clients: starved clients",
     ("load_bench", None, "starved_clients"), "", None, None, None, "==", 0.0, True),
    ("idle server with a logged-in connection: CPU, % of a core",
     ("server_bench", "BM_IdleCpu", "idle_server_cpu_percent"), "%", None, None, None, "<", 1.0, False),
    ("client waiting for an answer: CPU, % of a core",
     ("server_bench", "BM_IdleCpu", "waiting_client_cpu_percent"), "%", None, None, None, "<", 1.0, False),
    # The link's own round trip; a running client adds at most one tick of its loop.
    ("editor link PING round trip vs pipe round trip",
     ("plugin_bench", "BM_PluginPing", "time"), "s",
     ("plugin_bench", "BM_PipeRoundTrip", "time"), "s", None, "<=", 2.0, False),
    ("editor link FILE_STATE of 10,000 paths",
     ("plugin_bench", "BM_PluginFileState10000Paths", "time"), "s", None, None, None, None, None, False),
    ("editor restarted 100 times: connect to first answer, median",
     ("plugin_bench", "BM_PluginEditorRestarts", "connect_to_first_answer_median_s"), "s",
     None, None, None, None, None, False),
    ("editor restarted 100 times: answers that were another session's",
     ("plugin_bench", "BM_PluginEditorRestarts", "wrong_answers"), "", None, None, None, "==", 0.0, False),
    # Refused where the client reads it, before it is logged or queued.
    ("editor link FILE_STATE of one 20 MB path, refused",
     ("plugin_bench", "BM_PluginOverLongPathRefused", "time"), "s", None, None, None, "<", 1.0, False),
    ("editor temporary folder of 4,095 bytes inside the workspace: the check",
     ("plugin_bench", "BM_PluginTempFolderCheck/4095", "time"), "s", None, None, None, "<", 0.1, False),
    ("editor temporary folder of 100,000 bytes: refused",
     ("plugin_bench", "BM_PluginTempFolderCheck/100000", "time"), "s", None, None, None, "<", 0.001, False),
]

OPTION = re.compile(r"^(iterations|min_time|min_warmup_time|repeats|threads|real_time|manual_time|process_time)(:.*)?$")
TO_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def base_name(name):
    return "/".join(p for p in name.split("/") if not OPTION.match(p))


class Bench:
    """One bench's results: its runs by name, its exit code, why it has none."""

    def __init__(self, folder, name):
        self.runs, self.status, self.problem, self.load = [], None, None, None
        load = os.path.join(folder, name + ".load")
        if os.path.exists(load):
            with open(load) as f:
                self.load = f.read().strip()
        status = os.path.join(folder, name + ".status")
        if os.path.exists(status):
            with open(status) as f:
                text = f.read().strip()
            self.status = int(text) if text.lstrip("-").isdigit() else None
        path = os.path.join(folder, name + ".json")
        if not os.path.exists(path):
            self.problem = "not run" if self.status in (None, 0) else "failed (exit %d)" % self.status
            return
        try:
            with open(path) as f:
                data = json.load(f)
            self.runs = [b for b in data.get("benchmarks", []) if b.get("run_type", "iteration") == "iteration"]
        except (OSError, ValueError):
            self.problem = "failed (exit %s)" % self.status if self.status else "unreadable figures"
        if not self.runs and not self.problem:
            self.problem = "failed (exit %d)" % self.status if self.status else "no figures"

    def find(self, benchmark, field):
        for run in self.runs:
            if benchmark is None:
                if field in run or run.get("error_occurred"):
                    return run
            elif base_name(run.get("run_name", run["name"])) == benchmark:
                return run
        return None


class Missing(Exception):
    pass


def sources(source):
    return source if isinstance(source, list) else [source]


def value(benches, source):
    if isinstance(source, list):
        return sum(value(benches, s) for s in source)
    bench, benchmark, field = source
    b = benches[bench]
    if b.problem:
        raise Missing(b.problem)
    run = b.find(benchmark, field)
    if run is None:
        raise Missing("failed (exit %d)" % b.status if b.status else "not run")
    if run.get("error_occurred"):
        raise Missing("skipped: %s %s: %s" % (bench, base_name(run["name"]), run.get("error_message", "no reason given")))
    if field == "time":
        return run["real_time"] * TO_SECONDS[run.get("time_unit", "ns")]
    if field not in run:
        raise Missing("no " + field)
    return float(run[field])


def show(x, kind):
    if kind == "B/s":
        x, kind = x / 1048576.0, "MiB/s"
    if kind == "s" and x < 1.0:
        x, kind = x * 1e3, "ms"
    if kind == "ms" and x < 1.0:
        x, kind = x * 1e3, "us"
    if kind == "" and x == int(x):
        return "%d" % x
    digits = 0 if abs(x) >= 100 else 1 if abs(x) >= 10 else 2
    return ("%.*f %s" % (digits, x, kind)).strip()


def is_rate(kind):
    return kind.endswith("/s")


def per_second(x, kind):
    return x / 1048576.0 if kind == "B/s" else x


def meets(x, op, target):
    if op == "<":
        return x < target
    if op == "<=":
        return x <= target
    if op == ">=":
        return x >= target
    return math.isclose(x, target, abs_tol=1e-9)


def median_of(benches, source):
    """The median over the rounds beside a best-of figure ("kiv_s" and
    "kiv_median_s"), or None."""
    if isinstance(source, list) or not source[2].endswith("_s") or source[2].endswith("_median_s"):
        return None
    try:
        return value(benches, (source[0], source[1], source[2][:-2] + "_median_s"))
    except Missing:
        return None


def table(folder, only=None):
    names = {s[0] for row in HEADLINES for src in (row[1], row[3]) if src for s in sources(src)}
    benches = {n: Bench(folder, n) for n in names}

    def left_out(source):
        bench, benchmark, _ = source
        b = benches[bench]
        return b.problem == "not run" or (benchmark is not None and not b.problem and b.find(benchmark, None) is None)

    header = ("comparison", "kiv", "peer", "ratio", "target", "met")
    lines, notes = [], []
    for label, kiv_src, kiv_kind, peer_src, peer_kind, ratio_src, op, target, optional in HEADLINES:
        if optional and left_out(kiv_src):
            continue
        if only and not any(s[0] in only for s in sources(kiv_src)):
            continue
        kiv = peer = ratio = "-"
        met = "-"
        target_text = "-" if op is None else "%s %g" % ("=" if op == "==" else op, target)
        try:
            k = value(benches, kiv_src)
            kiv = show(k, kiv_kind)
            k_median = median_of(benches, kiv_src)
            if k_median is not None:
                kiv += " (%s)" % show(k_median, kiv_kind)
            judged = k
            if peer_src:
                p = value(benches, peer_src)
                peer = show(p, peer_kind)
                p_median = median_of(benches, peer_src)
                if p_median is not None:
                    peer += " (%s)" % show(p_median, peer_kind)
                own = ratio_src == "own"
                if own:
                    r = k / p
                elif callable(ratio_src):
                    r = ratio_src(k, p)
                elif ratio_src:
                    r_bench, r_name, r_field = ratio_src
                    inverse = r_field.startswith("1/")
                    r = value(benches, (r_bench, r_name, r_field[2:] if inverse else r_field))
                    r = 1.0 / r if inverse else r
                elif is_rate(kiv_kind):
                    r = per_second(p, peer_kind) / per_second(k, kiv_kind)
                else:
                    r = k / p
                ratio = "%.2f" % r
                if k_median is not None and p_median is not None and ratio_src is None and not is_rate(kiv_kind):
                    ratio += " (%.2f)" % (k_median / p_median)
                judged = k if own else r
            if op is not None:
                met = "yes" if meets(judged, op, target) else "NO"
        except Missing as why:
            reason = str(why)
            met = reason.split(":")[0]
            if ":" in reason and reason not in notes:
                notes.append(reason)
        except (ZeroDivisionError, OverflowError):
            met = "no figure"
        lines.append((label, kiv, peer, ratio, target_text, met))
    widths = [max(len(r[i]) for r in [header] + lines) for i in range(len(header))]
    rule = "  ".join("-" * w for w in widths)

    def fmt(r):
        cells = [r[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(r[1:5], widths[1:5])] + [r[5]]
        return "  ".join(cells).rstrip()

    out = [fmt(header), rule] + [fmt(r) for r in lines] + [rule]
    out.append("ratio: kiv's time (or memory) over the peer's, below 1 kiv is faster (or smaller), unless the row names another.")
    out.append("Rows without a peer hold kiv's own figure against the target.")
    out.append("Figures of interleaved rounds: the best, in brackets the median; the target is judged on the best.")
    out += ["  " + n for n in notes]
    failed = sorted(n for n, b in benches.items() if b.status not in (None, 0))
    if failed:
        out.append("Benches that exited with an error: " + ", ".join(failed))
    loads = [(n, b.load) for n, b in sorted(benches.items()) if b.load]
    if loads:
        out.append("Load average (1, 5, 15 minutes) as each bench ended:")
        out += ["  %s: %s" % (n, load) for n, load in loads]
    return "\n".join(out)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build", "bench", "results")
    # Names of benches after the folder: only their rows.
    print(table(folder, set(sys.argv[2:])))


if __name__ == "__main__":
    main()
