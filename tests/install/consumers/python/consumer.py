#!/usr/bin/env python3
"""A Python host: loads the installed library with ctypes, converts a session with
mixer_session_convert and reads the report of each failure.

    consumer.py LIBRARY SESSIONS_DIR
"""
import ctypes
import os
import shutil
import sqlite3
import sys
import tempfile

OK, ROLLED_BACK, SOURCE_ERROR, NOT_A_SESSION, INVALID_ARGUMENT = 0, 1, 2, 5, 7
DESTINATION_EXISTS, SOURCE_CHANGED = 9, 10
KEEP_APPLICATION_TYPE, NO_REPLACE, KEEP_DESTINATION_ON_FAILURE, IN_PLACE_GUARDED = 1, 2, 4, 8
STEP_NONE, STEP_UPGRADE = 0, 1
SQLITE_ERROR, SQLITE_NOTADB = 1, 26


class Report(ctypes.Structure):
    """mixer_session_report, field by field as convert_session.h declares it."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("step", ctypes.c_int32),
        ("major_before", ctypes.c_int32),
        ("minor_before", ctypes.c_int32),
        ("major_after", ctypes.c_int32),
        ("minor_after", ctypes.c_int32),
        ("application_type_before", ctypes.c_int64),
        ("application_type_after", ctypes.c_int64),
        ("sqlite_code", ctypes.c_int32),
        ("os_error", ctypes.c_int32),
        ("failed_call", ctypes.c_char * 64),
        ("sql", ctypes.c_char * 512),
        ("message", ctypes.c_char * 256),
        ("diagnostic", ctypes.c_char * 4096),
    ]


class Options(ctypes.Structure):
    """mixer_session_options."""
    _fields_ = [("size", ctypes.c_uint32), ("flags", ctypes.c_uint32)]


failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr)


def load(path):
    library = ctypes.CDLL(path)
    library.mixer_session_convert.argtypes = [
        ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint64, ctypes.c_int32, ctypes.c_int32,
        ctypes.POINTER(Report)]
    library.mixer_session_convert.restype = ctypes.c_int
    library.mixer_session_convert_with_options.argtypes = [
        ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint64, ctypes.c_int32, ctypes.c_int32,
        ctypes.POINTER(Options), ctypes.POINTER(Report)]
    library.mixer_session_convert_with_options.restype = ctypes.c_int
    library.mixer_session_status_name.argtypes = [ctypes.c_int]
    library.mixer_session_status_name.restype = ctypes.c_char_p
    return library


def convert(library, source, destination):
    """Converts to 2.0 with application type 1; returns the status and the report."""
    report = Report(size=ctypes.sizeof(Report))
    stderr_copy = os.dup(2)
    with tempfile.TemporaryFile() as captured:
        os.dup2(captured.fileno(), 2)
        try:
            status = library.mixer_session_convert(
                source.encode() if source is not None else None,
                destination.encode(), 1, 2, 0, ctypes.byref(report))
        finally:
            os.dup2(stderr_copy, 2)
            os.close(stderr_copy)
        captured.seek(0)
        check(captured.read() == b"", "nothing written to standard error")
    return status, report


def main():
    library = load(sys.argv[1])
    sessions = sys.argv[2]
    work = tempfile.mkdtemp()
    try:
        sample = os.path.join(sessions, "sample-1.3.session")
        out = os.path.join(work, "python-2.0.session")

        status, report = convert(library, sample, out)
        check(status == OK, "the sample converts: " + report.message.decode())
        check(library.mixer_session_status_name(status) == b"ok", "the status has its name")
        check(report.step == STEP_UPGRADE, "the upgrade ran")
        check((report.major_before, report.minor_before) == (1, 3), "the version before is 1.3")
        check((report.major_after, report.minor_after) == (2, 1), "the upgrade stamps 2.1")
        check((report.application_type_before, report.application_type_after) == (0, 1),
              "the application type is recorded")

        # A failed step: the report names the statement that failed.
        broken = os.path.join(work, "broken.session")
        shutil.copyfile(sample, broken)
        with sqlite3.connect(broken) as db:
            db.execute("DROP TABLE recall_safe_presets")
        status, report = convert(library, broken, out)
        check(status == ROLLED_BACK, "a failing step rolls back")
        check(report.failed_call == b"sqlite3_prepare_v2", "the failed call is named")
        check(report.sql == b"DROP TABLE recall_safe_presets", "the failed SQL is given")
        check(report.sqlite_code == SQLITE_ERROR, "SQLite's code is given")
        check(b"Dynamic exception type" in report.diagnostic, "the diagnostic text is kept")

        junk = os.path.join(work, "junk.session")
        with open(junk, "wb") as handle:
            handle.write(b"x" * 8192)
        status, report = convert(library, junk, out)
        check(status == NOT_A_SESSION, "a file of junk is not a session")
        check(report.sqlite_code == SQLITE_NOTADB and report.step == STEP_NONE,
              "SQLite said not a database, before any step")

        status, report = convert(library, os.path.join(work, "missing.session"), out)
        check(status == SOURCE_ERROR, "a missing source is a source error")
        check(report.message != b"" and report.major_before == -1, "a missing source has a message")

        status, report = convert(library, None, out)
        check(status == INVALID_ARGUMENT, "a null path is refused")

        # The options, as the README shows them.
        def convert_with(source, destination, flags):
            options = Options(ctypes.sizeof(Options), flags)
            report = Report(size=ctypes.sizeof(Report))
            status = library.mixer_session_convert_with_options(
                source.encode(), destination.encode(), 1, 2, 0, ctypes.byref(options),
                ctypes.byref(report))
            return status, report

        kept = os.path.join(work, "kept-type.session")
        status, report = convert_with(sample, kept, KEEP_APPLICATION_TYPE)
        check(status == OK and report.application_type_after == 0,
              "the session keeps its own application type")
        before = open(kept, "rb").read()
        status, report = convert_with(sample, kept, NO_REPLACE)
        check(status == DESTINATION_EXISTS, "an existing destination is not replaced")
        check(open(kept, "rb").read() == before, "and stays as it was")
        status, report = convert_with(broken, kept, KEEP_DESTINATION_ON_FAILURE)
        check(status == ROLLED_BACK and open(kept, "rb").read() == before,
              "a failed step keeps the old destination")
        own = os.path.join(work, "own.session")
        shutil.copyfile(sample, own)
        status, report = convert_with(own, own, IN_PLACE_GUARDED)
        check(status == OK and report.major_after == 2, "a guarded in-place conversion")
        status, report = convert_with(sample, out, 1 << 20)
        check(status == INVALID_ARGUMENT, "an unknown flag is refused")
    finally:
        shutil.rmtree(work)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
