// MixerSession.cs: converts mixer session files between schema versions through libmixer_session's
// C calls (P/Invoke). NativeMethods declares every C call and struct of convert_session.h as it
// stands; Sessions wraps them: Convert, Inspect and Version, with exceptions that carry the
// library's report.
//
// The native library is imported as "libmixer_session". On Windows the loader appends ".dll" and
// finds libmixer_session.dll beside the program or on PATH. On Linux, Mono maps the name to
// libmixer_session.so.1 through MixerSession.dll.config beside MixerSession.dll (a dllmap).
//
// Build: mcs -target:library -unsafe -out:MixerSession.dll MixerSession.cs
using System;
using System.Runtime.ExceptionServices;
using System.Runtime.InteropServices;
using System.Text;

namespace MixerSession {
    // mixer_session_status: what a conversion (or an inspection) came to.
    public enum Status {
        Ok = 0,
        RolledBack = 1,
        SourceError = 2,
        DestinationError = 3,
        NoRoom = 4,
        NotASession = 5,
        Busy = 6,
        InvalidArgument = 7,
        InternalError = 8,
        DestinationExists = 9,
        SourceChanged = 10,
        Cancelled = 11,
    }

    // mixer_session_step: the migration step a conversion chose.
    public enum Step {
        None = 0,
        Upgrade = 1,
        Downgrade = 2,
        Default = 3,
    }

    // mixer_session_phase: the part of a conversion a progress call reports on.
    public enum Phase {
        Copying = 1,
        Converting = 2,
        Publishing = 3,
    }

    // mixer_session_layout: the tables a session shows, whatever version it states.
    public enum Layout {
        Unknown = 0,
        V1_3 = 1,
        V2_0 = 2,
        DefaultMigrated = 3,
    }

    // mixer_session_option_flag, or-ed together in NativeOptions.flags.
    [Flags]
    public enum ConvertFlags : uint {
        None = 0,
        KeepApplicationType = 1,
        NoReplace = 2,
        KeepDestinationOnFailure = 4,
        InPlaceGuarded = 8,
    }

    // mixer_session_progress_callback. The header names no calling convention: it is the C one.
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate int NativeProgressCallback(IntPtr context, int phase, ulong done, ulong total);

    // mixer_session_report, field by field in the header's order. The text fields are fixed
    // buffers of bytes, so that the struct is blittable: the library writes straight into it.
    [StructLayout(LayoutKind.Sequential)]
    public unsafe struct NativeReport {
        public uint size;
        public int step;
        public int major_before;
        public int minor_before;
        public int major_after;
        public int minor_after;
        public long application_type_before;
        public long application_type_after;
        public int sqlite_code;
        public int os_error;
        public fixed byte failed_call[64];
        public fixed byte sql[512];
        public fixed byte message[256];
        public fixed byte diagnostic[4096];
    }

    // mixer_session_options. progress is a function pointer made from a NativeProgressCallback
    // (Marshal.GetFunctionPointerForDelegate), which the caller keeps alive for the call.
    [StructLayout(LayoutKind.Sequential)]
    public struct NativeOptions {
        public uint size;
        public uint flags;
        public IntPtr progress;
        public IntPtr progress_context;
    }

    // mixer_session_info.
    [StructLayout(LayoutKind.Sequential)]
    public unsafe struct NativeInfo {
        public uint size;
        public int layout;
        public long major;
        public long minor;
        public long application_type;
        public int step;
        public int already_migrated;
        public fixed byte already_migrated_reason[128];
        public int sqlite_code;
        public int os_error;
        public fixed byte message[256];
        public int info_kind;
        public fixed byte version_problem[256];
        public fixed byte sqlite_message[256];
    }

    // The C calls. Names are zero-terminated UTF-8 byte arrays (Sessions.NameBytes makes them);
    // the texts the library returns are static, so they come back as pointers and are never freed
    // (a string return type would have the marshaller free them).
    //
    // KVTR_ConvertSession is not declared: it lets C++ exceptions leave it, and none may unwind
    // through managed frames.
    public static class NativeMethods {
        public const string LibraryName = "libmixer_session";

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern Status mixer_session_convert(byte[] source, byte[] destination,
                                                          ulong application_type, int major,
                                                          int minor, ref NativeReport report);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern Status mixer_session_convert_with_options(
            byte[] source, byte[] destination, ulong application_type, int major, int minor,
            ref NativeOptions options, ref NativeReport report);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern Status mixer_session_inspect(byte[] path, int target_major,
                                                          int target_minor, ref NativeInfo info);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IntPtr mixer_session_version();

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IntPtr mixer_session_status_name(Status status);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IntPtr mixer_session_step_name(Step step);
    }

    // What one conversion did. Versions and application types are -1 where unknown.
    public sealed class Report {
        public Status Status { get; internal set; }
        public string StatusName { get; internal set; }
        public Step Step { get; internal set; }
        public string StepName { get; internal set; }
        public int MajorBefore { get; internal set; }
        public int MinorBefore { get; internal set; }
        public int MajorAfter { get; internal set; }
        public int MinorAfter { get; internal set; }
        public long ApplicationTypeBefore { get; internal set; }
        public long ApplicationTypeAfter { get; internal set; }
        public int SqliteCode { get; internal set; }
        public int OsError { get; internal set; }
        public string FailedCall { get; internal set; }
        public string Sql { get; internal set; }
        public string Message { get; internal set; }
        public string Diagnostic { get; internal set; }
    }

    // What a session file is. Major, Minor and ApplicationType are -1 where the file has none;
    // Step is Step.None without a target.
    public sealed class SessionInfo {
        public Layout Layout { get; internal set; }
        public long Major { get; internal set; }
        public long Minor { get; internal set; }
        public long ApplicationType { get; internal set; }
        public Step Step { get; internal set; }
        public bool AlreadyMigrated { get; internal set; }
        public string AlreadyMigratedReason { get; internal set; }
        public string Message { get; internal set; }
    }

    // A call of the library that did not end in Status.Ok.
    public class MixerSessionException : Exception {
        public Status Status { get; private set; }
        public string StatusName { get; private set; }
        public int SqliteCode { get; private set; }
        public int OsError { get; private set; }

        public MixerSessionException(Status status, string statusName, string message,
                                     int sqliteCode, int osError)
            : base(Describe(statusName, message)) {
            Status = status;
            StatusName = statusName;
            SqliteCode = sqliteCode;
            OsError = osError;
        }

        // "status name: message", the status named once: some of the library's messages begin
        // with it already.
        static string Describe(string statusName, string message) {
            string prefix = statusName + ": ";
            return message.StartsWith(prefix, StringComparison.Ordinal) ? message
                                                                        : prefix + message;
        }
    }

    // A conversion that did not commit, with the library's report.
    public sealed class ConversionException : MixerSessionException {
        public Report Report { get; private set; }

        public ConversionException(Report report)
            : base(report.Status, report.StatusName, report.Message, report.SqliteCode,
                   report.OsError) {
            Report = report;
        }
    }

    // An inspection that could not read the file: the status a conversion would give.
    public sealed class InspectionException : MixerSessionException {
        public InspectionException(Status status, string statusName, string message, int sqliteCode,
                                   int osError)
            : base(status, statusName, message, sqliteCode, osError) {}
    }

    // Called during a conversion with its progress, on the converting thread; returning true
    // stops the conversion (ConversionException with Status.Cancelled).
    public delegate bool ProgressHandler(Phase phase, ulong done, ulong total);

    public static class Sessions {
        // The library's version, "MAJOR.MINOR.PATCH".
        public static string Version() { return StaticText(NativeMethods.mixer_session_version()); }

        public static string StatusName(Status status) {
            return StaticText(NativeMethods.mixer_session_status_name(status));
        }

        public static string StepName(Step step) {
            return StaticText(NativeMethods.mixer_session_step_name(step));
        }

        // Converts the session at source into destination at schema version to ("MAJOR.MINOR").
        // Returns the report of a committed conversion; throws ConversionException otherwise.
        // An exception thrown by progress stops the conversion and leaves this call in its place.
        public static Report Convert(string source, string destination, string to = "2.0",
                                     ulong applicationType = 0,
                                     ConvertFlags flags = ConvertFlags.None,
                                     ProgressHandler progress = null) {
            int major, minor;
            ParseVersion(to, out major, out minor);
            byte[] sourceName = NameBytes(source);
            byte[] destinationName = NameBytes(destination);
            var options = new NativeOptions();
            options.size = (uint)Marshal.SizeOf(typeof(NativeOptions));
            options.flags = (uint)flags;
            ExceptionDispatchInfo raised = null;
            NativeProgressCallback callback = null;
            if (progress != null) {
                // A 1.0 library reads only size and flags and would never call back; it has no
                // mixer_session_version either, so this throws EntryPointNotFoundException there.
                Version();
                // An exception must not unwind through the library's C frames: it is kept, the
                // conversion asked to stop, and the exception thrown once the call is over.
                callback = (context, phase, done, total) => {
                    if (raised != null) {
                        return 1;
                    }
                    try {
                        return progress((Phase)phase, done, total) ? 1 : 0;
                    } catch (Exception error) {
                        raised = ExceptionDispatchInfo.Capture(error);
                        return 1;
                    }
                };
                options.progress = Marshal.GetFunctionPointerForDelegate(callback);
            }
            var report = new NativeReport();
            report.size = (uint)Marshal.SizeOf(typeof(NativeReport));
            Status status = NativeMethods.mixer_session_convert_with_options(
                sourceName, destinationName, applicationType, major, minor, ref options,
                ref report);
            // The function pointer is valid only while the delegate lives: until the call is over.
            GC.KeepAlive(callback);
            if (raised != null) {
                raised.Throw();
            }
            Report result = ToReport(status, ref report);
            if (status != Status.Ok) {
                throw new ConversionException(result);
            }
            return result;
        }

        // What the session at path is, changing nothing; with to ("MAJOR.MINOR"), also the step
        // a conversion to it would run and whether the file is already migrated.
        public static SessionInfo Inspect(string path, string to = null) {
            int major = -1, minor = -1;
            if (to != null) {
                ParseVersion(to, out major, out minor);
            }
            var info = new NativeInfo();
            info.size = (uint)Marshal.SizeOf(typeof(NativeInfo));
            Status status =
                NativeMethods.mixer_session_inspect(NameBytes(path), major, minor, ref info);
            string message;
            string reason;
            unsafe {
                message = FieldText(info.message, 256);
                reason = FieldText(info.already_migrated_reason, 128);
            }
            if (status != Status.Ok) {
                throw new InspectionException(status, StatusName(status), message, info.sqlite_code,
                                              info.os_error);
            }
            return new SessionInfo {
                Layout = (Layout)info.layout,
                Major = info.major,
                Minor = info.minor,
                ApplicationType = info.application_type,
                Step = (Step)info.step,
                AlreadyMigrated = info.already_migrated != 0,
                AlreadyMigratedReason = reason,
                Message = message,
            };
        }

        // A name as the library takes it: UTF-8 with a terminating zero. A name holding a NUL
        // would reach the library cut short, naming another file: it is refused.
        public static byte[] NameBytes(string name) {
            if (name == null) {
                return null;
            }
            if (name.IndexOf('\0') >= 0) {
                throw new ArgumentException("the name holds a NUL character: " + name);
            }
            var encoding = new UTF8Encoding(false, true);
            int length = encoding.GetByteCount(name);
            var bytes = new byte[length + 1];
            encoding.GetBytes(name, 0, name.Length, bytes, 0);
            return bytes;
        }

        static void ParseVersion(string to, out int major, out int minor) {
            string[] parts = to == null ? new string[0] : to.Split('.');
            if (parts.Length != 2 || !IsNumber(parts[0]) || !IsNumber(parts[1]) ||
                !int.TryParse(parts[0], out major) || !int.TryParse(parts[1], out minor)) {
                throw new ArgumentException("version '" + to + "' is not MAJOR.MINOR");
            }
        }

        static bool IsNumber(string text) {
            if (text.Length == 0) {
                return false;
            }
            foreach (char c in text) {
                if (c < '0' || c > '9') {
                    return false;
                }
            }
            return true;
        }

        static unsafe Report ToReport(Status status, ref NativeReport report) {
            fixed(NativeReport* r = &report) {
                return new Report {
                    Status = status,
                    StatusName = StatusName(status),
                    Step = (Step)r->step,
                    StepName = StepName((Step)r->step),
                    MajorBefore = r->major_before,
                    MinorBefore = r->minor_before,
                    MajorAfter = r->major_after,
                    MinorAfter = r->minor_after,
                    ApplicationTypeBefore = r->application_type_before,
                    ApplicationTypeAfter = r->application_type_after,
                    SqliteCode = r->sqlite_code,
                    OsError = r->os_error,
                    FailedCall = FieldText(r->failed_call, 64),
                    Sql = FieldText(r->sql, 512),
                    Message = FieldText(r->message, 256),
                    Diagnostic = FieldText(r->diagnostic, 4096),
                };
            }
        }

        // A zero-terminated UTF-8 text field of capacity bytes.
        static unsafe string FieldText(byte* field, int capacity) {
            int length = 0;
            while (length < capacity && field[length] != 0) {
                ++length;
            }
            return Encoding.UTF8.GetString(field, length);
        }

        static unsafe string StaticText(IntPtr text) {
            byte* bytes = (byte*)text;
            int length = 0;
            while (bytes[length] != 0) {
                ++length;
            }
            return Encoding.UTF8.GetString(bytes, length);
        }
    }
}
