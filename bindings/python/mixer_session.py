"""Converts mixer session files between schema versions through libmixer_session's C calls.

    import mixer_session

    report = mixer_session.convert("show.session", "show-2.0.session", to="2.0")
    print(report.step_name, report.version_before, "->", report.version_after)

    info = mixer_session.inspect("show.session", to="2.0")
    if info.already_migrated:
        print(info.already_migrated_reason)

A conversion that does not commit raises ConversionError, which carries the library's report.
The module needs nothing but the standard library: ctypes loads the shared library (see load()
for where it looks).
"""

import ctypes
import dataclasses
import enum
import os
import sys

__all__ = [
    "Status", "Step", "Phase", "Layout", "Report", "SessionInfo", "MixerSessionError",
    "ConversionError", "InspectionError", "Library", "load", "convert", "inspect", "version",
    "status_name", "step_name", "ENVIRONMENT_VARIABLE",
]

# Names that load() tries, in this order, when it is given no path.
ENVIRONMENT_VARIABLE = "MIXER_SESSION_LIBRARY"
if sys.platform == "win32":
    LIBRARY_NAME = "libmixer_session.dll"
else:
    LIBRARY_NAME = "libmixer_session.so.1"


class Status(enum.IntEnum):
    """mixer_session_status: what a conversion (or an inspection) came to."""
    OK = 0
    ROLLED_BACK = 1
    SOURCE_ERROR = 2
    DESTINATION_ERROR = 3
    NO_ROOM = 4
    NOT_A_SESSION = 5
    BUSY = 6
    INVALID_ARGUMENT = 7
    INTERNAL_ERROR = 8
    DESTINATION_EXISTS = 9
    SOURCE_CHANGED = 10
    CANCELLED = 11


class Step(enum.IntEnum):
    """mixer_session_step: the migration step a conversion chose."""
    NONE = 0
    UPGRADE = 1
    DOWNGRADE = 2
    DEFAULT = 3


class Phase(enum.IntEnum):
    """mixer_session_phase: the part of a conversion a progress call reports on."""
    COPYING = 1
    CONVERTING = 2
    PUBLISHING = 3


class Layout(enum.IntEnum):
    """mixer_session_layout: the tables a session shows, whatever version it states."""
    UNKNOWN = 0
    V1_3 = 1
    V2_0 = 2
    DEFAULT_MIGRATED = 3


# mixer_session_option_flag
KEEP_APPLICATION_TYPE = 1
NO_REPLACE = 2
KEEP_DESTINATION_ON_FAILURE = 4
IN_PLACE_GUARDED = 8

# mixer_session_progress_callback: int32_t (*)(void*, int32_t, uint64_t, uint64_t). The header
# names no calling convention, so it is the C one (cdecl) on every platform.
PROGRESS_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32,
                                     ctypes.c_uint64, ctypes.c_uint64)


class CReport(ctypes.Structure):
    """mixer_session_report, field by field in the header's order. ctypes lays the fields out
    with the C compiler's natural alignment, which is the header's layout."""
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


class COptions(ctypes.Structure):
    """mixer_session_options."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("flags", ctypes.c_uint32),
        ("progress", PROGRESS_CALLBACK),
        ("progress_context", ctypes.c_void_p),
    ]


class CInfo(ctypes.Structure):
    """mixer_session_info."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("layout", ctypes.c_int32),
        ("major", ctypes.c_int64),
        ("minor", ctypes.c_int64),
        ("application_type", ctypes.c_int64),
        ("step", ctypes.c_int32),
        ("already_migrated", ctypes.c_int32),
        ("already_migrated_reason", ctypes.c_char * 128),
        ("sqlite_code", ctypes.c_int32),
        ("os_error", ctypes.c_int32),
        ("message", ctypes.c_char * 256),
        ("info_kind", ctypes.c_int32),
        ("version_problem", ctypes.c_char * 256),
        ("sqlite_message", ctypes.c_char * 256),
    ]


def _text(field):
    # The library cuts every text at a UTF-8 boundary; a POSIX name in it may still be any bytes.
    return field.decode("utf-8", errors="replace")


def _enum(kind, value):
    try:
        return kind(value)
    except ValueError:
        return value


@dataclasses.dataclass(frozen=True)
class Report:
    """What one conversion did: mixer_session_report with its status. Versions and application
    types are -1 where unknown."""
    status: Status
    status_name: str
    step: Step
    step_name: str
    major_before: int
    minor_before: int
    major_after: int
    minor_after: int
    application_type_before: int
    application_type_after: int
    sqlite_code: int
    os_error: int
    failed_call: str
    sql: str
    message: str
    diagnostic: str

    @property
    def version_before(self):
        return (self.major_before, self.minor_before)

    @property
    def version_after(self):
        return (self.major_after, self.minor_after)


@dataclasses.dataclass(frozen=True)
class SessionInfo:
    """What a session file is (mixer_session_info). major, minor and application_type are -1
    where the file has none; step is Step.NONE without a target."""
    layout: Layout
    major: int
    minor: int
    application_type: int
    step: Step
    already_migrated: bool
    already_migrated_reason: str
    message: str


class MixerSessionError(Exception):
    """A call of the library that did not end in Status.OK."""

    def __init__(self, status, status_name, message, sqlite_code, os_error):
        # "status name: message", the status named once: some of the library's messages begin
        # with it already.
        prefix = status_name + ": "
        super().__init__(message if message.startswith(prefix) else prefix + message)
        self.status = status
        self.status_name = status_name
        self.message = message
        self.sqlite_code = sqlite_code
        self.os_error = os_error


class ConversionError(MixerSessionError):
    """A conversion that did not commit. report is the library's Report; its fields are also
    attributes of the error (step, diagnostic, failed_call, sql, ...)."""

    def __init__(self, report):
        super().__init__(report.status, report.status_name, report.message, report.sqlite_code,
                         report.os_error)
        self.report = report

    def __getattr__(self, name):
        # Only for names the error itself lacks: the report's other fields.
        if name == "report":
            raise AttributeError(name)
        return getattr(self.report, name)


class InspectionError(MixerSessionError):
    """An inspection that could not read the file: the status a conversion would give."""


def _name_bytes(name):
    """A path as the library takes it: zero-terminated UTF-8 on Windows, the name's own bytes on
    POSIX (os.fsencode keeps the bytes of a name that is not UTF-8)."""
    if name is None:
        return None
    name = os.fspath(name)
    if sys.platform == "win32":
        encoded = name if isinstance(name, bytes) else name.encode("utf-8")
    else:
        encoded = os.fsencode(name)
    # ctypes would pass the name only up to a NUL: another file than the one named.
    if b"\0" in encoded:
        raise ValueError(f"embedded null byte in the name {name!r}")
    return encoded


def _target(to):
    """(major, minor) from "MAJOR.MINOR" or a pair of integers."""
    if isinstance(to, str):
        parts = to.split(".")
        if len(parts) != 2 or not all(part.isdigit() and part.isascii() for part in parts):
            raise ValueError(f"version {to!r} is not MAJOR.MINOR")
        to = (int(parts[0]), int(parts[1]))
    major, minor = to
    for number in (major, minor):
        if not isinstance(number, int) or not 0 <= number <= 2**31 - 1:
            raise ValueError(f"version {to!r}: each number is from 0 to 2147483647")
    return major, minor


class Library:
    """One loaded libmixer_session. Its calls are those of the module, on this library."""

    def __init__(self, path):
        self.path = path
        # A name without a folder is left to the system's search; winmode=0 keeps it there on
        # Windows (LoadLibrary's own order, PATH included), and a full name finds the DLLs that
        # lie beside it.
        if sys.platform == "win32" and os.path.dirname(path) == "":
            self._lib = ctypes.CDLL(path, winmode=0)
        else:
            self._lib = ctypes.CDLL(path)
        lib = self._lib
        lib.mixer_session_convert_with_options.argtypes = [
            ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint64, ctypes.c_int32, ctypes.c_int32,
            ctypes.POINTER(COptions), ctypes.POINTER(CReport)]
        lib.mixer_session_convert_with_options.restype = ctypes.c_int32
        lib.mixer_session_convert.argtypes = [
            ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint64, ctypes.c_int32, ctypes.c_int32,
            ctypes.POINTER(CReport)]
        lib.mixer_session_convert.restype = ctypes.c_int32
        lib.mixer_session_status_name.argtypes = [ctypes.c_int32]
        lib.mixer_session_status_name.restype = ctypes.c_char_p
        lib.mixer_session_step_name.argtypes = [ctypes.c_int32]
        lib.mixer_session_step_name.restype = ctypes.c_char_p
        # Since 1.1: a library of 1.0 converts, but has no inspection and no version text.
        self._inspect = getattr(lib, "mixer_session_inspect", None)
        if self._inspect is not None:
            self._inspect.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32,
                                      ctypes.POINTER(CInfo)]
            self._inspect.restype = ctypes.c_int32
        self._version = getattr(lib, "mixer_session_version", None)
        if self._version is not None:
            self._version.argtypes = []
            self._version.restype = ctypes.c_char_p

    def __repr__(self):
        return f"Library({self.path!r})"

    def _since_1_1(self, call, what):
        if call is None:
            raise NotImplementedError(f"{self.path} is older than 1.1: it has no {what}")
        return call

    def status_name(self, status):
        return self._lib.mixer_session_status_name(int(status)).decode("utf-8")

    def step_name(self, step):
        return self._lib.mixer_session_step_name(int(step)).decode("utf-8")

    def version(self):
        """The library's version, "MAJOR.MINOR.PATCH"."""
        return self._since_1_1(self._version, "mixer_session_version")().decode("utf-8")

    def convert(self, source, dest, to="2.0", application_type=0, keep_application_type=False,
                no_replace=False, keep_destination_on_failure=False, in_place_guarded=False,
                progress=None):
        """Converts the session at source into dest at schema version to ("MAJOR.MINOR").
        Returns the Report of a committed conversion; raises ConversionError otherwise.

        progress, when given, is called as progress(phase, done, total) on this thread during
        the call; a truthy return stops the conversion (ConversionError, Status.CANCELLED), and
        so does an exception raised by progress, which then leaves this call itself (the
        destination is then as the conversion left it: as before, unless the call had already
        put the result in place, after which it no longer stops)."""
        major, minor = _target(to)
        source_name, dest_name = _name_bytes(source), _name_bytes(dest)
        flags = ((KEEP_APPLICATION_TYPE if keep_application_type else 0) |
                 (NO_REPLACE if no_replace else 0) |
                 (KEEP_DESTINATION_ON_FAILURE if keep_destination_on_failure else 0) |
                 (IN_PLACE_GUARDED if in_place_guarded else 0))
        options = COptions(size=ctypes.sizeof(COptions), flags=flags)
        raised = []
        callback = None
        if progress is not None:
            # A 1.0 library reads only size and flags: it would never call back.
            self._since_1_1(self._version, "progress callback")

            def trampoline(_context, phase, done, total):
                # An exception must not unwind through the library's C frames: it is kept, the
                # conversion asked to stop, and the exception raised once the call is over.
                if raised:
                    return 1
                try:
                    return 1 if progress(_enum(Phase, phase), done, total) else 0
                except BaseException as error:  # KeyboardInterrupt stops it too
                    raised.append(error)
                    return 1

            callback = PROGRESS_CALLBACK(trampoline)
            options.progress = callback
        report = CReport(size=ctypes.sizeof(CReport))
        status = self._lib.mixer_session_convert_with_options(
            source_name, dest_name, application_type, major, minor, ctypes.byref(options),
            ctypes.byref(report))
        # The library may call back until it returns: the callback lives at least that long.
        del callback
        if raised:
            raise raised[0]
        result = Report(
            status=_enum(Status, status), status_name=self.status_name(status),
            step=_enum(Step, report.step), step_name=self.step_name(report.step),
            major_before=report.major_before, minor_before=report.minor_before,
            major_after=report.major_after, minor_after=report.minor_after,
            application_type_before=report.application_type_before,
            application_type_after=report.application_type_after,
            sqlite_code=report.sqlite_code, os_error=report.os_error,
            failed_call=_text(report.failed_call), sql=_text(report.sql),
            message=_text(report.message), diagnostic=_text(report.diagnostic))
        if status != Status.OK:
            raise ConversionError(result)
        return result

    def inspect(self, path, to=None):
        """What the session at path is, changing nothing; with to ("MAJOR.MINOR"), also the step
        a conversion to it would run and whether the file is already migrated. Raises
        InspectionError when the file cannot be read as a session."""
        call = self._since_1_1(self._inspect, "mixer_session_inspect")
        major, minor = (-1, -1) if to is None else _target(to)
        info = CInfo(size=ctypes.sizeof(CInfo))
        status = call(_name_bytes(path), major, minor, ctypes.byref(info))
        if status != Status.OK:
            raise InspectionError(_enum(Status, status), self.status_name(status),
                                  _text(info.message), info.sqlite_code, info.os_error)
        return SessionInfo(
            layout=_enum(Layout, info.layout), major=info.major, minor=info.minor,
            application_type=info.application_type, step=_enum(Step, info.step),
            already_migrated=bool(info.already_migrated),
            already_migrated_reason=_text(info.already_migrated_reason),
            message=_text(info.message))


def load(path=None):
    """Loads the library: path when given, else the file that MIXER_SESSION_LIBRARY names, else
    the library beside this module, else libmixer_session.so.1 (libmixer_session.dll on
    Windows) by the system's search. A path given, or named by the variable, that cannot be
    loaded is an error (OSError): no other library is tried in its place."""
    if path is None:
        path = os.environ.get(ENVIRONMENT_VARIABLE) or None
    if path is None:
        beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)
        path = beside if os.path.exists(beside) else LIBRARY_NAME
    return Library(os.fspath(path))


_default = None


def _library():
    global _default
    if _default is None:
        _default = load()
    return _default


def convert(source, dest, to="2.0", application_type=0, keep_application_type=False,
            no_replace=False, keep_destination_on_failure=False, in_place_guarded=False,
            progress=None):
    """Library.convert on the library load() finds."""
    return _library().convert(source, dest, to=to, application_type=application_type,
                              keep_application_type=keep_application_type,
                              no_replace=no_replace,
                              keep_destination_on_failure=keep_destination_on_failure,
                              in_place_guarded=in_place_guarded, progress=progress)


def inspect(path, to=None):
    """Library.inspect on the library load() finds."""
    return _library().inspect(path, to=to)


def version():
    """Library.version on the library load() finds."""
    return _library().version()


def status_name(status):
    return _library().status_name(status)


def step_name(step):
    return _library().step_name(step)
