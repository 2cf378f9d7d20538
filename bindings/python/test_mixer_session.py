"""Tests of mixer_session.py against the built library, on real session files in temporary
folders. The environment names what they test:

    MIXER_SESSION_LIBRARY           the shared library
    MIXER_SESSION_LAYOUT_PROGRAM    the program that prints the C structs' layout
    MIXER_SESSION_EXAMPLES          the folder of the sample sessions' SQL
    MIXER_SESSION_EXPECTED_VERSION  the version the library was built as
"""

import ctypes
import errno
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

import mixer_session
from mixer_session import ConversionError, InspectionError, Layout, Status, Step


def required(variable):
    value = os.environ.get(variable)
    if not value:
        raise RuntimeError(f"{variable} is not set: the tests need it")
    return value


LIBRARY = required("MIXER_SESSION_LIBRARY")
LAYOUT_PROGRAM = required("MIXER_SESSION_LAYOUT_PROGRAM")
EXAMPLES = required("MIXER_SESSION_EXAMPLES")
EXPECTED_VERSION = required("MIXER_SESSION_EXPECTED_VERSION")
MODULE = os.path.abspath(mixer_session.__file__)


def make_session(path, version="1.3"):
    """A sample session as examples/make_sessions.sh builds it."""
    scripts = ["session_common.sql", "session_" + version.replace(".", "_") + ".sql"]
    db = sqlite3.connect(path, isolation_level=None)
    try:
        for script in scripts:
            with open(os.path.join(EXAMPLES, script), encoding="utf-8") as handle:
                db.executescript(handle.read())
    finally:
        db.close()
    return path


def query(path, sql):
    db = sqlite3.connect(path)
    try:
        return db.execute(sql).fetchall()
    finally:
        db.close()


def stored_version(path):
    return query(path, "SELECT schema_version_major, schema_version_minor, application_type "
                       "FROM info")[0]


def tables(path):
    return {row[0] for row in query(path, "SELECT name FROM sqlite_master WHERE type = 'table'")}


def read_bytes(path):
    with open(path, "rb") as handle:
        return handle.read()


class SessionFolder(unittest.TestCase):
    """Each test works in a folder of its own, with a 1.3 sample in it."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="mixer_session_python_")
        self.addCleanup(shutil.rmtree, self.folder)
        self.sample = make_session(self.path("sample-1.3.session"))

    def path(self, name):
        return os.path.join(self.folder, name)

    def broken_session(self):
        """A 1.3 session whose upgrade fails at its first statement."""
        broken = self.path("broken.session")
        shutil.copyfile(self.sample, broken)
        db = sqlite3.connect(broken, isolation_level=None)
        db.execute("DROP TABLE recall_safe_presets")
        db.close()
        return broken


class StructLayoutTest(unittest.TestCase):
    """The ctypes structs lie in memory as the C compiler lays out the header's."""

    def c_layout(self):
        output = subprocess.run([LAYOUT_PROGRAM], check=True, capture_output=True,
                                text=True).stdout
        layout = {}
        for line in output.splitlines():
            struct, field, offset, size = line.split()
            layout.setdefault(struct, []).append((field, int(offset), int(size)))
        return layout

    def python_layout(self, struct):
        fields = [(name, getattr(struct, name).offset, getattr(struct, name).size)
                  for name, _ in struct._fields_]
        return [(".", 0, ctypes.sizeof(struct))] + fields

    def test_every_field_in_its_place_with_its_size(self):
        c_layout = self.c_layout()
        cases = [("mixer_session_report", mixer_session.CReport),
                 ("mixer_session_options", mixer_session.COptions),
                 ("mixer_session_info", mixer_session.CInfo)]
        self.assertEqual(sorted(c_layout), sorted(name for name, _ in cases))
        for c_name, struct in cases:
            with self.subTest(struct=c_name):
                self.assertEqual(self.python_layout(struct), c_layout[c_name])


class ConvertTest(SessionFolder):

    def test_upgrade_reports_and_writes_the_new_version(self):
        dest = self.path("show-2.0.session")
        source_bytes = read_bytes(self.sample)
        report = mixer_session.convert(self.sample, dest, to="2.0", application_type=1)
        self.assertEqual(report.status, Status.OK)
        self.assertEqual(report.status_name, "ok")
        self.assertEqual((report.step, report.step_name), (Step.UPGRADE, "upgrade"))
        self.assertEqual((report.version_before, report.version_after), ((1, 3), (2, 1)))
        self.assertEqual((report.application_type_before, report.application_type_after), (0, 1))
        self.assertEqual((report.sqlite_code, report.os_error, report.failed_call), (0, 0, ""))
        self.assertNotEqual(report.message, "")
        self.assertEqual(stored_version(dest), (2, 1, 1))
        self.assertIn("chainer_recall_safe", tables(dest))
        self.assertNotIn("recall_safe_presets", tables(dest))
        self.assertEqual(read_bytes(self.sample), source_bytes, "the source is only read")

    def test_targets(self):
        two = make_session(self.path("sample-2.0.session"), "2.0")
        cases = [
            # source, to, step, stored version afterwards
            (self.sample, "2.0", Step.UPGRADE, (2, 1)),
            (self.sample, (2, 0), Step.UPGRADE, (2, 1)),
            (two, "1.3", Step.DOWNGRADE, (1, 3)),
            (self.sample, "1.3", Step.DEFAULT, (1, 3)),
        ]
        for index, (source, to, step, version) in enumerate(cases):
            with self.subTest(to=to, source=os.path.basename(source)):
                dest = self.path(f"target-{index}.session")
                report = mixer_session.convert(source, dest, to=to)
                self.assertEqual(report.step, step)
                self.assertEqual(stored_version(dest)[:2], version)

    def test_malformed_targets_are_refused_before_the_call(self):
        for to in ["2", "2.0.1", "two.zero", "-1.0", "2.x", "", (2, -1), (2, 2**31), "٢.٠"]:
            with self.subTest(to=to):
                with self.assertRaises(ValueError):
                    mixer_session.convert(self.sample, self.path("never.session"), to=to)
                self.assertFalse(os.path.exists(self.path("never.session")))

    def test_failures_raise_with_the_report(self):
        broken = self.broken_session()
        junk = self.path("junk.session")
        with open(junk, "wb") as handle:
            handle.write(b"x" * 8192)
        missing = self.path("missing.session")
        cases = [
            # source, status, its name, step, sqlite_code, os_error, failed_call, sql, a text
            # of the diagnostic (None: not checked)
            (missing, Status.SOURCE_ERROR, "source error", Step.NONE, 0, errno.ENOENT, None,
             "", None),
            (junk, Status.NOT_A_SESSION, None, Step.NONE, 26, 0, None, None, None),
            (broken, Status.ROLLED_BACK, "rolled back", Step.UPGRADE, 1, 0,
             "sqlite3_prepare_v2", "DROP TABLE recall_safe_presets", "recall_safe_presets"),
            ("", Status.INVALID_ARGUMENT, None, Step.NONE, 0, 0, None, "", None),
        ]
        for source, status, name, step, sqlite_code, os_error, failed_call, sql, diagnostic \
                in cases:
            with self.subTest(source=os.path.basename(source), status=status.name):
                dest = self.path("out.session")
                with self.assertRaises(ConversionError) as caught:
                    mixer_session.convert(source, dest)
                error = caught.exception
                self.assertEqual(error.status, status)
                self.assertIsInstance(error.status, Status)
                self.assertEqual(error.status_name, mixer_session.status_name(status))
                if name is not None:
                    self.assertEqual(error.status_name, name)
                self.assertEqual(error.step, step)
                self.assertEqual(error.sqlite_code, sqlite_code)
                self.assertEqual(error.os_error, os_error)
                if failed_call is not None:
                    self.assertEqual(error.failed_call, failed_call)
                if sql is not None:
                    self.assertEqual(error.sql, sql)
                if diagnostic is not None:
                    self.assertIn(diagnostic, error.diagnostic)
                self.assertNotEqual(error.message, "")
                self.assertTrue(str(error).startswith(error.status_name + ": "), str(error))
                self.assertTrue(str(error).endswith(error.message), str(error))
                self.assertNotIn(f"{error.status_name}: {error.status_name}:", str(error))
                self.assertIs(error.report.status, error.status)

    def test_names_with_the_source_s_name_in_the_message(self):
        missing = self.path("no-such.session")
        with self.assertRaises(ConversionError) as caught:
            mixer_session.convert(missing, self.path("out.session"))
        self.assertIn("no-such.session", caught.exception.message)


class OptionsTest(SessionFolder):

    def test_application_type(self):
        cases = [
            # application_type, keep_application_type, stored before, stored after
            (0, False, 0, 0),
            (1, False, 0, 1),
            (7, False, 0, 1),
            (1, True, 0, 0),
            (1, True, 1, 1),
        ]
        for index, (application_type, keep, before, after) in enumerate(cases):
            with self.subTest(application_type=application_type, keep=keep, before=before):
                source = self.path(f"typed-{index}.session")
                shutil.copyfile(self.sample, source)
                db = sqlite3.connect(source, isolation_level=None)
                db.execute("UPDATE info SET application_type = ?", (before,))
                db.close()
                dest = self.path(f"typed-{index}-2.0.session")
                report = mixer_session.convert(source, dest, application_type=application_type,
                                               keep_application_type=keep)
                self.assertEqual(report.application_type_after, after)
                self.assertEqual(stored_version(dest)[2], after)

    def test_no_replace_keeps_what_stands_there(self):
        dest = self.path("taken.session")
        with open(dest, "wb") as handle:
            handle.write(b"the host's own file")
        with self.assertRaises(ConversionError) as caught:
            mixer_session.convert(self.sample, dest, no_replace=True)
        self.assertEqual(caught.exception.status, Status.DESTINATION_EXISTS)
        self.assertEqual(read_bytes(dest), b"the host's own file")
        # Without the option the same destination is replaced.
        mixer_session.convert(self.sample, dest)
        self.assertEqual(stored_version(dest)[:2], (2, 1))

    def test_a_failed_step_and_the_old_destination(self):
        broken = self.broken_session()
        cases = [
            # keep_destination_on_failure, what the destination holds afterwards
            (True, "the old one"),
            (False, "an unconverted copy of the source"),
        ]
        for keep, holds in cases:
            with self.subTest(keep_destination_on_failure=keep):
                dest = self.path("kept.session")
                mixer_session.convert(self.sample, dest)
                old = read_bytes(dest)
                with self.assertRaises(ConversionError) as caught:
                    mixer_session.convert(broken, dest, keep_destination_on_failure=keep)
                self.assertEqual(caught.exception.status, Status.ROLLED_BACK)
                if holds == "the old one":
                    self.assertEqual(read_bytes(dest), old)
                else:
                    self.assertEqual(stored_version(dest)[:2], (1, 3))
                    self.assertNotIn("recall_safe_presets", tables(dest))

    def test_in_place_guarded(self):
        own = self.path("own.session")
        shutil.copyfile(self.sample, own)
        report = mixer_session.convert(own, own, in_place_guarded=True)
        self.assertEqual(report.version_after, (2, 1))
        self.assertEqual(stored_version(own)[:2], (2, 1))
        # Two files are no in-place conversion: refused before anything changes.
        other = self.path("other.session")
        with self.assertRaises(ConversionError) as caught:
            mixer_session.convert(self.sample, other, in_place_guarded=True)
        self.assertEqual(caught.exception.status, Status.INVALID_ARGUMENT)
        self.assertFalse(os.path.exists(other))


class NamesTest(SessionFolder):
    """Names reach the library as the bytes the system knows the file by."""

    def converts(self, source, dest, on_disk):
        mixer_session.convert(source, dest)
        self.assertTrue(os.path.exists(on_disk), on_disk)
        self.assertEqual(stored_version(on_disk)[:2], (2, 1))

    def test_spellings_of_a_name(self):
        import pathlib
        cases = [
            ("str", lambda name: name),
            ("bytes", os.fsencode),
            ("pathlib", pathlib.Path),
        ]
        for kind, spell in cases:
            for name in ["plain.session", "Música 音楽 ünïcödé.session"]:
                with self.subTest(kind=kind, name=name):
                    source = self.path("src-" + name)
                    shutil.copyfile(self.sample, source)
                    dest = self.path("dest-" + kind + "-" + name)
                    self.converts(spell(source), spell(dest), dest)

    @unittest.skipIf(sys.platform == "win32", "Windows names are UTF-16, never other bytes")
    def test_a_posix_name_that_is_not_utf8_is_its_bytes(self):
        folder = os.fsencode(self.folder)
        source = os.path.join(folder, b"caf\xe9-1.3.session")
        shutil.copyfile(self.sample, source)
        for kind, dest in [("bytes", os.path.join(folder, b"caf\xe9 \xff.session")),
                           ("str", os.fsdecode(os.path.join(folder, b"\xfe\xed.session")))]:
            with self.subTest(kind=kind):
                self.converts(os.fsdecode(source) if kind == "str" else source, dest,
                              os.fsencode(dest))

    def test_a_name_with_a_nul_is_refused_before_the_call(self):
        # ctypes would cut the name at the NUL and convert into another file.
        dest = self.path("cut.session")
        for source, target in [(self.sample + "\0.x", dest), (self.sample, dest + "\0.x")]:
            with self.subTest(source=source, dest=target):
                with self.assertRaises(ValueError):
                    mixer_session.convert(source, target)
                self.assertFalse(os.path.exists(dest))
        with self.assertRaises(ValueError):
            mixer_session.inspect(self.sample + "\0")


class InspectTest(SessionFolder):

    def test_sessions_and_targets(self):
        upgraded = self.path("upgraded.session")
        mixer_session.convert(self.sample, upgraded, application_type=1)
        two = make_session(self.path("sample-2.0.session"), "2.0")
        cases = [
            # path, to, layout, major, minor, application type, step, already migrated
            (self.sample, None, Layout.V1_3, 1, 3, 0, Step.NONE, False),
            (self.sample, "2.0", Layout.V1_3, 1, 3, 0, Step.UPGRADE, False),
            (two, "1.3", Layout.V2_0, 2, 0, 1, Step.DOWNGRADE, False),
            (upgraded, "2.0", Layout.V2_0, 2, 1, 1, Step.DEFAULT, True),
            (upgraded, None, Layout.V2_0, 2, 1, 1, Step.NONE, False),
        ]
        for path, to, layout, major, minor, application_type, step, migrated in cases:
            with self.subTest(path=os.path.basename(path), to=to):
                before = read_bytes(path)
                listing = sorted(os.listdir(self.folder))
                info = mixer_session.inspect(path, to=to)
                self.assertEqual(info.layout, layout)
                self.assertIsInstance(info.layout, Layout)
                self.assertEqual((info.major, info.minor), (major, minor))
                self.assertEqual(info.application_type, application_type)
                self.assertEqual(info.step, step)
                self.assertIs(info.already_migrated, migrated)
                self.assertEqual(info.already_migrated_reason != "", migrated)
                self.assertNotEqual(info.message, "")
                self.assertEqual(read_bytes(path), before, "inspecting changes nothing")
                self.assertEqual(sorted(os.listdir(self.folder)), listing,
                                 "and creates nothing beside the file")

    def test_files_that_are_no_session(self):
        junk = self.path("junk.session")
        with open(junk, "wb") as handle:
            handle.write(b"x" * 8192)
        no_info = self.path("no-info.session")
        db = sqlite3.connect(no_info, isolation_level=None)
        db.execute("CREATE TABLE other (x)")
        db.close()
        cases = [
            # path, status, sqlite_code, os_error
            (self.path("missing.session"), Status.SOURCE_ERROR, 0, errno.ENOENT),
            (junk, Status.NOT_A_SESSION, 26, 0),
            (no_info, Status.NOT_A_SESSION, 0, 0),
            (self.folder, Status.SOURCE_ERROR, 0, None),
            ("", Status.INVALID_ARGUMENT, 0, 0),
        ]
        for path, status, sqlite_code, os_error in cases:
            with self.subTest(path=os.path.basename(path), status=status.name):
                with self.assertRaises(InspectionError) as caught:
                    mixer_session.inspect(path, to="2.0")
                error = caught.exception
                self.assertEqual(error.status, status)
                self.assertEqual(error.status_name, mixer_session.status_name(status))
                self.assertEqual(error.sqlite_code & 0xff, sqlite_code)
                if os_error is not None:
                    self.assertEqual(error.os_error, os_error)
                self.assertNotEqual(error.message, "")


class VersionTest(unittest.TestCase):

    def test_the_version_the_library_was_built_as(self):
        self.assertEqual(mixer_session.version(), EXPECTED_VERSION)

    def test_status_and_step_names(self):
        cases = [(Status.OK, "ok"), (Status.ROLLED_BACK, "rolled back"),
                 (Status.SOURCE_ERROR, "source error"), (99, "unknown status")]
        for status, name in cases:
            with self.subTest(status=status):
                self.assertEqual(mixer_session.status_name(status), name)
        for step, name in [(Step.NONE, "none"), (Step.UPGRADE, "upgrade"),
                           (Step.DOWNGRADE, "downgrade"), (Step.DEFAULT, "default"),
                           (-1, "unknown step")]:
            with self.subTest(step=step):
                self.assertEqual(mixer_session.step_name(step), name)
        # Every status this module knows has a name of its own in the library.
        names = {mixer_session.status_name(status) for status in Status}
        self.assertEqual(len(names), len(Status))
        self.assertNotIn("unknown status", names)


class LoadTest(unittest.TestCase):
    """Where the module finds the library, each way in a fresh interpreter."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="mixer_session_load_")
        self.addCleanup(shutil.rmtree, self.folder)
        shutil.copy(MODULE, self.folder)

    def run_python(self, code, **environment):
        env = {key: value for key, value in os.environ.items()
               if key not in (mixer_session.ENVIRONMENT_VARIABLE, "LD_LIBRARY_PATH",
                              "PYTHONPATH")}
        env.update(environment)
        return subprocess.run([sys.executable, "-c", code], cwd=self.folder, env=env,
                              capture_output=True, text=True)

    def loaded(self, **environment):
        result = self.run_python(
            "import mixer_session\n"
            "library = mixer_session.load()\n"
            "print(library.path)\n"
            "print(library.version())\n", **environment)
        self.assertEqual(result.returncode, 0, result.stderr)
        path, version = result.stdout.splitlines()
        self.assertEqual(version, EXPECTED_VERSION)
        return path

    def test_the_environment_variable_names_it(self):
        self.assertEqual(self.loaded(MIXER_SESSION_LIBRARY=LIBRARY), LIBRARY)

    def test_beside_the_module(self):
        beside = os.path.join(self.folder, mixer_session.LIBRARY_NAME)
        shutil.copy(LIBRARY, beside)
        self.assertEqual(self.loaded(), beside)

    def test_the_variable_before_the_one_beside_the_module(self):
        shutil.copy(LIBRARY, os.path.join(self.folder, mixer_session.LIBRARY_NAME))
        self.assertEqual(self.loaded(MIXER_SESSION_LIBRARY=LIBRARY), LIBRARY)

    @unittest.skipIf(sys.platform == "win32", "the loader's path is PATH there")
    def test_the_system_search_by_its_name(self):
        folder = os.path.dirname(LIBRARY)
        self.assertEqual(self.loaded(LD_LIBRARY_PATH=folder), mixer_session.LIBRARY_NAME)

    def test_a_named_library_that_cannot_load_is_an_error(self):
        # One beside the module and one by the system's search stand ready: neither is taken.
        shutil.copy(LIBRARY, os.path.join(self.folder, mixer_session.LIBRARY_NAME))
        missing = os.path.join(self.folder, "no", "libmixer_session.so.1")
        result = self.run_python(
            "import mixer_session\n"
            "try:\n"
            "    mixer_session.version()\n"
            "except OSError as error:\n"
            "    print(error)\n"
            "    raise SystemExit(3)\n",
            MIXER_SESSION_LIBRARY=missing, LD_LIBRARY_PATH=os.path.dirname(LIBRARY))
        self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
        self.assertIn(missing, result.stdout)
        self.assertEqual(result.stderr, "")

    def test_an_explicit_path(self):
        library = mixer_session.load(LIBRARY)
        self.assertEqual(library.path, LIBRARY)
        self.assertEqual(library.version(), EXPECTED_VERSION)


if __name__ == "__main__":
    unittest.main()
